struct Params {
  rows: u32,
  cols: u32,
  out_dim: u32,
}

@group(0) @binding(0) var<storage, read> features: array<f32>;
@group(0) @binding(1) var<storage, read> weights: array<f32>;
@group(0) @binding(2) var<storage, read> biases: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

// One invocation per output cell: x walks the rows, y the outputs.
@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let row = gid.x;
  let out = gid.y;
  if (row >= params.rows || out >= params.out_dim) {
    return;
  }
  var value = biases[out];
  for (var col = 0u; col < params.cols; col = col + 1u) {
    value = value + features[row * params.cols + col] * weights[col * params.out_dim + out];
  }
  output[row * params.out_dim + out] = value;
}
