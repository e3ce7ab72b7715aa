struct Params {
  rows: u32,
  input_size: u32,
  hidden_size: u32,
  first_row: u32,
  steps: u32,
  learning_rate: f32,
}

@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@group(0) @binding(1) var<storage, read> targets: array<f32>;
@group(0) @binding(2) var<storage, read_write> p: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

// Plain SGD on squared error, rows in order, in one invocation: `steps` rows
// from `first_row` on, wrapping into the next epoch. The host splits a fit
// into such runs, because a software device may end a long invocation's
// loops early without a word. Parameter blocks: W1 (unit-major), b1, w2, b2.
@compute @workgroup_size(1)
fn main() {
  let n_in = params.input_size;
  let hidden = params.hidden_size;
  let lr = params.learning_rate;
  let b1 = hidden * n_in;
  let w2 = b1 + hidden;
  let b2 = w2 + hidden;
  var row = params.first_row;
  for (var step = 0u; step < params.steps; step = step + 1u) {
    let x = row * n_in;
    var prediction = p[b2];
    for (var h = 0u; h < hidden; h = h + 1u) {
      var v = p[b1 + h];
      for (var i = 0u; i < n_in; i = i + 1u) {
        v = v + p[h * n_in + i] * inputs[x + i];
      }
      prediction = prediction + tanh(v) * p[w2 + h];
    }
    let eg = 2.0 * (prediction - targets[row]);
    p[b2] = p[b2] - lr * eg;
    for (var h = 0u; h < hidden; h = h + 1u) {
      var v = p[b1 + h];
      for (var i = 0u; i < n_in; i = i + 1u) {
        v = v + p[h * n_in + i] * inputs[x + i];
      }
      let a = tanh(v);
      let old = p[w2 + h];
      p[w2 + h] = old - lr * eg * a;
      let g = eg * old * (1.0 - a * a);
      p[b1 + h] = p[b1 + h] - lr * g;
      for (var i = 0u; i < n_in; i = i + 1u) {
        p[h * n_in + i] = p[h * n_in + i] - lr * g * inputs[x + i];
      }
    }
    row = row + 1u;
    if (row == params.rows) { row = 0u; }
  }
}
