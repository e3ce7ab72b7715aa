struct Params {
  len: u32,
  step: u32,
  learning_rate: f32,
  weight_decay: f32,
}

@group(0) @binding(0) var<storage, read_write> p: array<f32>;
@group(0) @binding(1) var<storage, read_write> m: array<f32>;
@group(0) @binding(2) var<storage, read_write> v: array<f32>;
@group(0) @binding(3) var<storage, read> g: array<f32>;
@group(0) @binding(4) var<storage, read> params: Params;

// Decay joins the gradient before the moments, so it is scaled adaptively.
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= params.len) {
    return;
  }
  let gradient = g[i] + params.weight_decay * p[i];
  m[i] = 0.9 * m[i] + 0.1 * gradient;
  v[i] = 0.999 * v[i] + 0.001 * gradient * gradient;
  let t = f32(params.step);
  let c1 = 1.0 - pow(0.9, t);
  let c2 = 1.0 - pow(0.999, t);
  p[i] = p[i] - params.learning_rate * (m[i] / c1) / (sqrt(v[i] / c2) + 1e-8);
}
