struct Params {
  pairs: u32,
  dim: u32,
}

@group(0) @binding(0) var<storage, read> embeddings: array<f32>;
@group(0) @binding(1) var<storage, read> pair_indices: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

// `target` is reserved in WGSL: the second index is target_index.
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let pair_id = gid.x;
  if (pair_id >= params.pairs) {
    return;
  }
  let source = pair_indices[2u * pair_id];
  let target_index = pair_indices[2u * pair_id + 1u];
  var score = 0.0;
  for (var col = 0u; col < params.dim; col = col + 1u) {
    score = score + embeddings[source * params.dim + col] * embeddings[target_index * params.dim + col];
  }
  output[pair_id] = 1.0 / (1.0 + exp(-score));
}
