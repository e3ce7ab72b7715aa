struct Params {
  nodes: u32,
  channels: u32,
  value_len: u32,
  edge_len: u32,
  batches: u32,
}

// The row pointers, then the same graph by source: per source node a
// pointer into the edge list, the edges (ascending) and their rows.
@group(0) @binding(0) var<storage, read> graph: array<u32>;
@group(0) @binding(1) var<storage, read> indices: array<u32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read> values: array<f32>;
@group(0) @binding(4) var<storage, read> grad: array<f32>;
@group(0) @binding(5) var<storage, read_write> input_grad: array<f32>;
@group(0) @binding(6) var<storage, read_write> edge_grad: array<f32>;
@group(0) @binding(7) var<storage, read> params: Params;

// Every output element has exactly one writer: an input gradient sums over
// the edges of its source node in edge order, an edge gradient over batches
// and channels.
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  let nodes = params.nodes;
  let channels = params.channels;
  if (i < params.value_len) {
    let source = (i / channels) % nodes;
    let channel = i % channels;
    let batch = i / (nodes * channels);
    let by_source = nodes + 1u;
    let edges = 2u * (nodes + 1u);
    let rows = edges + params.edge_len;
    var sum = 0.0;
    for (var k = graph[by_source + source]; k < graph[by_source + source + 1u]; k = k + 1u) {
      let edge = graph[edges + k];
      let row = graph[rows + k];
      sum = sum + weights[edge] * grad[(batch * nodes + row) * channels + channel];
    }
    input_grad[i] = sum;
  }
  if (i < params.edge_len) {
    // The entry's row: the first whose end passes it, found by halving, as a
    // software device ends an invocation's loops early after some ten
    // thousand rounds.
    var row = 0u;
    var last = nodes - 1u;
    while (row < last) {
      let middle = (row + last) / 2u;
      if (graph[middle + 1u] > i) {
        last = middle;
      } else {
        row = middle + 1u;
      }
    }
    let source = indices[i];
    var sum = 0.0;
    for (var batch = 0u; batch < params.batches; batch = batch + 1u) {
      for (var channel = 0u; channel < channels; channel = channel + 1u) {
        sum = sum + grad[(batch * nodes + row) * channels + channel] * values[(batch * nodes + source) * channels + channel];
      }
    }
    edge_grad[i] = sum;
  }
}
