struct Params {
  rows: u32,
  input_size: u32,
  hidden_size: u32,
  epochs: u32,
  learning_rate: f32,
}

@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@group(0) @binding(1) var<storage, read> targets: array<f32>;
@group(0) @binding(2) var<storage, read_write> p: array<f32>;
@group(0) @binding(3) var<storage, read> params: Params;

// Plain SGD on squared error, rows in order, in one invocation. Parameter
// blocks: W1 (unit-major), b1, w2, b2.
@compute @workgroup_size(1)
fn main() {
  let n_in = params.input_size;
  let hidden = params.hidden_size;
  let lr = params.learning_rate;
  let b1 = hidden * n_in;
  let w2 = b1 + hidden;
  let b2 = w2 + hidden;
  for (var epoch = 0u; epoch < params.epochs; epoch = epoch + 1u) {
    for (var row = 0u; row < params.rows; row = row + 1u) {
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
    }
  }
}
