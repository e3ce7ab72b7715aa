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
  // The entry's row: the first whose end passes it, found by halving, as a
  // software device ends an invocation's loops early after some ten
  // thousand rounds.
  var row = 0u;
  var last = params.rows - 1u;
  while (row < last) {
    let middle = (row + last) / 2u;
    if (indptr[middle + 1u] > edge) {
      last = middle;
    } else {
      row = middle + 1u;
    }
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
