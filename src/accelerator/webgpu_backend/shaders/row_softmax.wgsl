struct Params {
  rows: u32,
  len: u32,
}

@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> logits: array<f32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let edge = gid.x;
  if (edge >= params.len) {
    return;
  }
  // The entry's row, by a scan from row 0 that passes over empty rows.
  var row = 0u;
  while (indptr[row + 1u] <= edge) {
    row = row + 1u;
  }
  let start = indptr[row];
  let end = indptr[row + 1u];
  var maximum = -3.402823e38;
  for (var i = start; i < end; i = i + 1u) {
    maximum = max(maximum, logits[i]);
  }
  var denominator = 0.0;
  for (var i = start; i < end; i = i + 1u) {
    denominator = denominator + exp(logits[i] - maximum);
  }
  output[edge] = exp(logits[edge] - maximum) / denominator;
}
