struct Config {
  len: u32,
  loss: u32,
  parameter_len: u32,
  step: u32,
  learning_rate: f32,
  weight_decay: f32,
  phase: u32,
  start: u32,
  end: u32,
}

@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@group(0) @binding(1) var<storage, read> graph: array<u32>;
@group(0) @binding(2) var<storage, read_write> parameters: array<f32>;
@group(0) @binding(3) var<storage, read_write> first: array<f32>;
@group(0) @binding(4) var<storage, read_write> second: array<f32>;
@group(0) @binding(5) var<storage, read_write> gradients: array<f32>;
@group(0) @binding(6) var<storage, read_write> parameter_gradients: array<f32>;
@group(0) @binding(7) var<storage, read> config: Config;

// Forward (phase 0, nodes [start, end)), reverse (phase 1, the k-th node
// from the end for k in [start, end)) and Adam update (phase 2, parameters
// [start, end)); the host runs the ranges of each phase in order. Graph
// words per node: opcode, left, right, parameter index.
@compute @workgroup_size(1)
fn main() {
  if (config.phase == 0u) {
    forward();
  } else if (config.phase == 1u) {
    reverse();
  } else {
    update();
  }
}

fn forward() {
  for (var i = config.start; i < config.end; i = i + 1u) {
    let base = 4u * i;
    let op = graph[base];
    if (op == 1u) {
      values[i] = parameters[graph[base + 3u]];
      continue;
    }
    if (op == 0u || op > 11u) {
      continue;
    }
    let a = values[graph[base + 1u]];
    var b = 0.0;
    if (op == 2u || op == 3u || op == 4u || op == 10u) {
      b = values[graph[base + 2u]];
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

fn reverse() {
  if (config.start == 0u) {
    gradients[config.loss] = 1.0;
  }
  for (var k = config.start; k < config.end; k = k + 1u) {
    let rev = config.len - 1u - k;
    let base = 4u * rev;
    let op = graph[base];
    let lhs = graph[base + 1u];
    let rhs = graph[base + 2u];
    let g = gradients[rev];
    // A node the loss does not reach (gradient exactly 0) is passed over, so
    // 0 x an infinite operand never reaches the nodes it reads.
    if (g == 0.0) {
      continue;
    }
    let y = values[rev];
    switch op {
      case 1u: {
        let slot = graph[base + 3u];
        parameter_gradients[slot] = parameter_gradients[slot] + g;
      }
      case 2u: {
        gradients[lhs] = gradients[lhs] + g;
        gradients[rhs] = gradients[rhs] + g;
      }
      case 3u: {
        gradients[lhs] = gradients[lhs] + g * values[rhs];
        gradients[rhs] = gradients[rhs] + g * values[lhs];
      }
      case 4u: {
        let d = max(values[rhs], 1e-12);
        gradients[lhs] = gradients[lhs] + g / d;
        gradients[rhs] = gradients[rhs] - g * values[lhs] / (d * d);
      }
      case 5u: { gradients[lhs] = gradients[lhs] + g * (1.0 - y * y); }
      case 6u: { gradients[lhs] = gradients[lhs] + g * y; }
      case 7u: { gradients[lhs] = gradients[lhs] + g / (2.0 * max(y, 1e-12)); }
      case 8u: { gradients[lhs] = gradients[lhs] + g * cos(values[lhs]); }
      case 9u: { gradients[lhs] = gradients[lhs] + g * y * (1.0 - y); }
      case 10u: {
        // To the operand the value took: a tie goes left, and so does the
        // gradient when only the right operand is NaN.
        let a = values[lhs];
        let b = values[rhs];
        if (a >= b || (is_nan(b) && !is_nan(a))) {
          gradients[lhs] = gradients[lhs] + g;
        } else {
          gradients[rhs] = gradients[rhs] + g;
        }
      }
      case 11u: { gradients[lhs] = gradients[lhs] + g; }
      default: {}
    }
  }
}

// On the bits, so no compiler assumption about NaN can fold it away.
fn is_nan(x: f32) -> bool {
  return (bitcast<u32>(x) & 0x7fffffffu) > 0x7f800000u;
}

fn update() {
  // Decay joins the gradient before the moments.
  let t = f32(config.step);
  let c1 = 1.0 - pow(0.9, t);
  let c2 = 1.0 - pow(0.999, t);
  for (var i = config.start; i < config.end; i = i + 1u) {
    let g = parameter_gradients[i] + config.weight_decay * parameters[i];
    first[i] = 0.9 * first[i] + 0.1 * g;
    second[i] = 0.999 * second[i] + 0.001 * g * g;
    parameters[i] = parameters[i] - config.learning_rate * (first[i] / c1) / (sqrt(second[i] / c2) + 1e-8);
  }
}
