struct Params {
  len: u32,
  start: u32,
  end: u32,
}

@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@group(0) @binding(1) var<storage, read> opcodes: array<u32>;
@group(0) @binding(2) var<storage, read> left: array<u32>;
@group(0) @binding(3) var<storage, read> right: array<u32>;
@group(0) @binding(4) var<storage, read> params: Params;

// Operands precede their node, so one pass in node order sees final values.
// A dispatch evaluates the nodes [start, end); the host runs the ranges in
// order.
@compute @workgroup_size(1)
fn main() {
  for (var i = params.start; i < params.end; i = i + 1u) {
    let op = opcodes[i];
    if (op <= 1u || op > 11u) {
      continue;
    }
    let a = values[left[i]];
    var b = 0.0;
    if (op == 2u || op == 3u || op == 4u || op == 10u) {
      b = values[right[i]];
    }
    var y = a;
    switch op {
      case 2u: { y = a + b; }
      case 3u: { y = a * b; }
      case 4u: { y = a / max(b, 1e-12); }
      case 5u: { y = tanh(a); }
      case 6u: { y = exp(a); }
      case 7u: { y = sqrt(max(a, 1e-12)); }
      case 8u: { y = sin(a); }
      case 9u: { y = 1.0 / (1.0 + exp(-a)); }
      case 10u: { y = max(a, b); }
      default: { y = a; }
    }
    values[i] = y;
  }
}
