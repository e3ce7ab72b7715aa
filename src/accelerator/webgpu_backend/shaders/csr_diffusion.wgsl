struct Params {
  nodes: u32,
  channels: u32,
  len: u32,
}

@group(0) @binding(0) var<storage, read> indptr: array<u32>;
@group(0) @binding(1) var<storage, read> indices: array<u32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read> values: array<f32>;
@group(0) @binding(4) var<storage, read_write> output: array<f32>;
@group(0) @binding(5) var<storage, read> params: Params;

// Gathers along the node's row, so each output has one writer.
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= params.len) {
    return;
  }
  let node = (i / params.channels) % params.nodes;
  let channel = i % params.channels;
  let batch = i / (params.nodes * params.channels);
  var sum = 0.0;
  for (var e = indptr[node]; e < indptr[node + 1u]; e = e + 1u) {
    sum = sum + weights[e] * values[(batch * params.nodes + indices[e]) * params.channels + channel];
  }
  output[i] = sum;
}
