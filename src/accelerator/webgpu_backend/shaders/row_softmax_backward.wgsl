struct Params {
  rows: u32,
  len: u32,
}

@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> weights: array<f32>;
@group(0) @binding(2) var<storage, read> grad: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let edge = gid.x;
  if (edge >= params.len) {
    return;
  }
  var row = 0u;
  while (indptr[row + 1u] <= edge) {
    row = row + 1u;
  }
  var row_dot = 0.0;
  for (var i = indptr[row]; i < indptr[row + 1u]; i = i + 1u) {
    row_dot = row_dot + weights[i] * grad[i];
  }
  output[edge] = weights[edge] * (grad[edge] - row_dot);
}
