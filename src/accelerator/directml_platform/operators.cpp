// DirectML operators, binding tables and dispatch: the GEMM and the
// element-wise add computed in f32 on the host.
#include <cstring>

#include "accelerator/directml_platform/objects.hpp"

namespace venlora::directml_platform {

namespace {

// A buffer tensor of four f32 dimensions, its byte size checked against
// its sizes and strides.
HResult read_tensor(const TensorDesc* desc, const char* role, bool broadcast_row, Tensor* out) {
  const std::string who(role);
  if (!desc || desc->type != kDmlTensorTypeBuffer || !desc->desc)
    return fail_with(kEInvalidArg, who + " is not a buffer tensor");
  const BufferTensorDesc& b = *desc->desc;
  // The size pointer is tested here because the loops below read four entries through it.
  if (b.data_type != kDmlTensorDataTypeFloat32 || b.dimension_count != 4 || !b.sizes)
    return fail_with(kEInvalidArg, who + " must be a four-dimensional float32 tensor");
  for (int i = 0; i < 4; ++i) out->sizes[static_cast<std::size_t>(i)] = b.sizes[i];
  std::uint64_t bytes = 0;
  if (b.strides) {
    // Strides are accepted only for a tensor the caller marks as a broadcast row, and only in this
    // pattern: each row step is zero, so all rows read the same floats.
    const std::uint32_t expected[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
      if (!broadcast_row || b.strides[i] != expected[i])
        return fail_with(kEInvalidArg, who + " must be packed" + (broadcast_row ? " or broadcast with strides [0, 0, 0, 1]" : ""));
    // The span is the index of the last element reached plus one. Sizes {1, 1, 2, 3} with strides
    // {0, 0, 0, 1} give 1 + 1 * 2 = 3 floats, or 12 bytes, where the packed form takes 24. A size
    // of zero is skipped because subtracting one would wrap around.
    std::uint64_t span = 1;
    for (int i = 0; i < 4; ++i)
      if (b.sizes[i] > 0) span += std::uint64_t{b.strides[i]} * (b.sizes[i] - 1);
    bytes = 4 * span;
  } else {
    bytes = 4;
    for (int i = 0; i < 4; ++i) bytes *= b.sizes[i];
  }
  // The stated size must match exactly. The same number becomes the smallest binding that
  // run_compiled accepts for this tensor.
  if (b.total_tensor_size_in_bytes != bytes)
    return fail_with(kEInvalidArg, who + " gives a total size of " + std::to_string(b.total_tensor_size_in_bytes) +
                                       " bytes for " + std::to_string(bytes));
  out->bytes = bytes;
  return kSOk;
}

// Neither accessor checks anything; run_compiled calls them only after check_bound has passed the
// binding.
const float* floats(const BoundBuffer& b) { return reinterpret_cast<const float*>(b.buffer->data.data() + b.offset); }
float* floats_mut(const BoundBuffer& b) { return reinterpret_cast<float*>(b.buffer->data.data() + b.offset); }

std::optional<std::string> check_bound(const BoundBuffer& b, std::uint64_t bytes, const char* role) {
  // This test has to come first, since the following ones read through the pointer.
  if (!b.buffer) return std::string(role) + " is not bound";
  // The binding may be larger than the tensor but must itself lie inside the buffer: a 256-byte
  // binding for a 12-byte tensor fits a 256-byte buffer at offset 0 and fails at offset 4.
  if (b.size < bytes || b.offset + b.size > b.buffer->data.size())
    return std::string(role) + " binding is smaller than its tensor";
  // Buffers in the common state are promoted to unordered access on use.
  if (b.buffer->state != kStateUnorderedAccess && b.buffer->state != kStateCommon)
    return std::string(role) + " is not in the unordered-access state";
  return std::nullopt;
}

// The operator's `initialized` flag tells that its initializer ran, while this mark tells that it
// ran on the buffer now bound. Binding a different persistent buffer is caught by the mark alone.
constexpr std::uint32_t kInitializedMark = 0x564C4E49;  // written by the initializer into the persistent buffer

// Every check comes before the first write, so a dispatch that reports a violation leaves the
// output untouched.
std::optional<std::string> run_compiled(CompiledOperator& c, const BindingTable& t) {
  const DmlOperator& op = c.op;
  if (!c.initialized) return "the operator runs before its initializer";
  // The counts must agree before the loop below indexes the bindings by the operator's inputs.
  if (t.inputs.size() != op.inputs.size() || t.outputs.size() != 1) return "the operator's inputs or outputs are not all bound";
  // There is a name for each of the at most three inputs that create_operator sets up; an operator
  // with more inputs needs more names here.
  static const char* kRoles[] = {"input A", "input B", "input C"};
  for (std::size_t i = 0; i < op.inputs.size(); ++i)
    if (auto e = check_bound(t.inputs[i], op.inputs[i].bytes, kRoles[i])) return e;
  if (auto e = check_bound(t.outputs[0], op.output.bytes, "the output")) return e;
  if (c.properties.temporary_resource_size > 0 &&
      (!t.temporary || t.temporary->size < c.properties.temporary_resource_size))
    return "the temporary resource is missing or too small";
  if (c.properties.persistent_resource_size > 0) {
    // A binding made without a buffer description has size 0 and fails here, before the mark is
    // read through its buffer pointer.
    if (!t.persistent || t.persistent->size < c.properties.persistent_resource_size)
      return "the persistent resource is missing or too small";
    std::uint32_t mark = 0;
    std::memcpy(&mark, t.persistent->buffer->data.data() + t.persistent->offset, 4);
    if (mark != kInitializedMark) return "the persistent resource was not initialized";
  }
  float* out = floats_mut(t.outputs[0]);
  if (op.type == kDmlOperatorElementWiseAdd) {
    const float* a = floats(t.inputs[0]);
    const float* b = floats(t.inputs[1]);
    const std::uint64_t n = op.output.bytes / 4;
    // Each element is read before it is written, so the sum is also right when the output is bound
    // to the same range as an input.
    for (std::uint64_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
    return std::nullopt;
  }
  // A is m by k, B is k by n and the output m by n, all row by row. With A 2 by 3 and B 3 by 4,
  // row 1 and q = 2 read a[5], and q = 2 with column 1 reads b[9].
  const std::uint32_t m = op.output.sizes[2], n = op.output.sizes[3], k = op.inputs[0].sizes[3];
  const float* a = floats(t.inputs[0]);
  const float* b = floats(t.inputs[1]);
  const float* cvec = floats(t.inputs[2]);  // one row, repeated
  for (std::uint32_t i = 0; i < m; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      // Products are added in order of q and C comes last. Float addition rounds at every step, so
      // another order can change the low bits of the result. With k = 0 the output is C alone.
      float acc = 0.0f;
      for (std::uint32_t q = 0; q < k; ++q) {
        const float product = a[std::size_t{i} * k + q] * b[std::size_t{q} * n + j];
        acc = acc + product;
      }
      out[std::size_t{i} * n + j] = acc + cvec[j];
    }
  return std::nullopt;
}

// The operator's persistent resource is bound here as the initializer's output, through
// bind_outputs, whereas the operator itself later finds it through bind_persistent_resource.
std::optional<std::string> run_initializer(OperatorInitializer& init, const BindingTable& t) {
  CompiledOperator& c = *init.target;
  if (!t.inputs.empty()) return "the initializer takes no inputs";
  if (c.properties.persistent_resource_size > 0) {
    if (t.outputs.size() != 1) return "the initializer's output (the persistent resource) is not bound";
    const BoundBuffer& p = t.outputs[0];
    if (auto e = check_bound(p, c.properties.persistent_resource_size, "the persistent resource")) return e;
    std::memcpy(p.buffer->data.data() + p.offset, &kInitializedMark, 4);
  }
  if (init.properties.temporary_resource_size > 0 &&
      (!t.temporary || t.temporary->size < init.properties.temporary_resource_size))
    return "the initializer's temporary resource is missing or too small";
  // The flag is set on the shared compiled operator when the command runs, not when it is
  // recorded. An initializer dispatch and the operator's own dispatch can thus sit in one list,
  // provided the initializer comes first.
  c.initialized = true;
  return std::nullopt;
}

BoundBuffer bound(const BindingDesc& d) {
  // A missing binding still yields an entry, with a null buffer and size 0. It keeps its place in
  // the list, so later inputs keep their index and check_bound can name the one that is not bound.
  if (d.type != kDmlBindingTypeBuffer || !d.desc) return {};
  return {d.desc->buffer, d.desc->offset, d.desc->size_in_bytes};
}

}  // namespace

HResult create_operator(DmlDevice&, const OperatorDesc& desc, Ptr<DmlOperator>* op) {
  *op = nullptr;
  if (HResult hr = gate("CreateOperator"); failed(hr)) return hr;
  if (succeeds_without_object("CreateOperator")) return kSOk;
  auto made = std::make_shared<DmlOperator>();
  made->type = desc.type;
  if (desc.type == kDmlOperatorGemm && desc.desc) {
    // The description arrives as an untyped pointer, so the cast relies on `type` naming the
    // structure behind it.
    const auto& g = *static_cast<const GemmOperatorDesc*>(desc.desc);
    Tensor a, b, c, out;
    for (auto [t, role, broadcast, dst] : {std::tuple{g.a_tensor, "ATensor", false, &a}, std::tuple{g.b_tensor, "BTensor", false, &b},
                                           std::tuple{g.c_tensor, "CTensor", true, &c},
                                           std::tuple{g.output_tensor, "OutputTensor", false, &out}})
      if (HResult hr = read_tensor(t, role, broadcast, dst); failed(hr)) return hr;
    // read_tensor also accepts C in packed form, but run_compiled reads only a single row of it,
    // so a packed C with several rows would lose all but the first. The pointers followed here
    // were already tested by read_tensor.
    if (!g.c_tensor->desc->strides) return fail_with(kEInvalidArg, "CTensor must be broadcast with strides [0, 0, 0, 1]");
    // A of {1, 1, 2, 3} and B of {1, 1, 3, 4} need an output and a C of {1, 1, 2, 4}; C then
    // states the full size while holding only 4 floats.
    const bool shapes = a.sizes[0] == 1 && a.sizes[1] == 1 && b.sizes[0] == 1 && b.sizes[1] == 1 &&
                        a.sizes[3] == b.sizes[2] && out.sizes == std::array<std::uint32_t, 4>{1, 1, a.sizes[2], b.sizes[3]} &&
                        c.sizes == out.sizes;
    if (!shapes) return fail_with(kEInvalidArg, "the GEMM tensors' sizes do not fit together");
    // run_compiled computes plain A * B + C, so any option that would change the result has to be
    // refused here.
    if (g.trans_a != kDmlMatrixTransformNone || g.trans_b != kDmlMatrixTransformNone || g.alpha != 1.0f ||
        g.beta != 1.0f || g.fused_activation)
      return fail_with(kEInvalidArg, "only the untransposed GEMM with alpha 1 and beta 1 is supported");
    made->inputs = {a, b, c};
    made->output = out;
  } else if (desc.type == kDmlOperatorElementWiseAdd && desc.desc) {
    const auto& e = *static_cast<const ElementWiseAddOperatorDesc*>(desc.desc);
    Tensor a, b, out;
    for (auto [t, role, dst] : {std::tuple{e.a_tensor, "ATensor", &a}, std::tuple{e.b_tensor, "BTensor", &b},
                                std::tuple{e.output_tensor, "OutputTensor", &out}})
      if (HResult hr = read_tensor(t, role, false, dst); failed(hr)) return hr;
    // Equal sizes let the add loop take its length from the output alone; there is no broadcasting
    // for this operator.
    if (a.sizes != b.sizes || a.sizes != out.sizes) return fail_with(kEInvalidArg, "the add tensors differ in size");
    made->inputs = {a, b};
    made->output = out;
  } else {
    return fail_with(kEInvalidArg, "unsupported operator type " + std::to_string(desc.type));
  }
  count_operator();
  *op = std::move(made);
  return kSOk;
}

HResult compile_operator(DmlDevice&, DmlOperator& op, std::uint32_t flags, Ptr<CompiledOperator>* compiled) {
  *compiled = nullptr;
  if (HResult hr = gate("CompileOperator"); failed(hr)) return hr;
  if (succeeds_without_object("CompileOperator")) return kSOk;
  if (flags != 0) return kEInvalidArg;
  auto c = std::make_shared<CompiledOperator>();
  // The operator is copied, so the caller may release the original once it is compiled.
  c->op = op;
  // The GEMM asks for a descriptor per tensor and both scratch resources;
  // the add asks for nothing, so the caller's minimum of one descriptor shows.
  if (op.type == kDmlOperatorGemm) c->properties = {4, 256, 64};
  *compiled = std::move(c);
  return kSOk;
}

HResult create_operator_initializer(DmlDevice&, std::span<const Ptr<CompiledOperator>> operators,
                                    Ptr<OperatorInitializer>* initializer) {
  *initializer = nullptr;
  if (HResult hr = gate("CreateOperatorInitializer"); failed(hr)) return hr;
  if (succeeds_without_object("CreateOperatorInitializer")) return kSOk;
  if (operators.size() != 1 || !operators[0]) return kEInvalidArg;
  auto init = std::make_shared<OperatorInitializer>();
  // The initializer shares ownership of the operator it will mark, so that operator stays alive
  // until the initializer has run.
  init->target = operators[0];
  if (operators[0]->op.type == kDmlOperatorGemm) init->properties = {1, 128, 0};
  *initializer = std::move(init);
  return kSOk;
}

BindingProperties get_binding_properties(const Dispatchable& d) {
  // query_dispatchable fills in one of the two pointers; with neither set, the default properties
  // are returned.
  if (d.compiled) return d.compiled->properties;
  if (d.initializer) return d.initializer->properties;
  return {};
}

HResult query_dispatchable(const Ptr<CompiledOperator>& compiled, Dispatchable* out) {
  *out = {};
  if (HResult hr = gate("QueryInterface"); failed(hr)) return hr;
  if (succeeds_without_object("QueryInterface")) return kSOk;
  out->compiled = compiled;
  return kSOk;
}

HResult query_dispatchable(const Ptr<OperatorInitializer>& initializer, Dispatchable* out) {
  *out = {};
  if (HResult hr = gate("QueryInterface"); failed(hr)) return hr;
  if (succeeds_without_object("QueryInterface")) return kSOk;
  out->initializer = initializer;
  return kSOk;
}

namespace {

HResult take_table_desc(BindingTable& table, const BindingTableDesc& desc) {
  if (!desc.dispatchable.compiled && !desc.dispatchable.initializer) return kEInvalidArg;
  const std::uint32_t required = get_binding_properties(desc.dispatchable).required_descriptor_count;
  // The GEMM needs 4 descriptors, so a table of 3 is refused. The add requires none, yet an empty
  // table is still refused.
  if (desc.size_in_descriptors < required || desc.size_in_descriptors == 0)
    return fail_with(kEInvalidArg, "the binding table holds fewer descriptors than the dispatchable requires");
  // The checks are done by now, so a failed reset leaves the old description and bindings in
  // place. A successful one drops all bindings, and each bind call has to be repeated.
  table.desc = desc;
  table.inputs.clear();
  table.outputs.clear();
  table.temporary.reset();
  table.persistent.reset();
  return kSOk;
}

}  // namespace

HResult create_binding_table(DmlDevice&, const BindingTableDesc& desc, Ptr<BindingTable>* table) {
  *table = nullptr;
  if (HResult hr = gate("CreateBindingTable"); failed(hr)) return hr;
  if (succeeds_without_object("CreateBindingTable")) return kSOk;
  auto t = std::make_shared<BindingTable>();
  if (HResult hr = take_table_desc(*t, desc); failed(hr)) return hr;
  *table = std::move(t);
  return kSOk;
}

HResult reset(BindingTable& table, const BindingTableDesc& desc) {
  if (HResult hr = gate("Reset"); failed(hr)) return hr;
  return take_table_desc(table, desc);
}

void bind_inputs(BindingTable& table, std::span<const BindingDesc> bindings) {
  // A call replaces the whole set of inputs; it does not add to the earlier ones.
  table.inputs.clear();
  for (const auto& b : bindings) table.inputs.push_back(bound(b));
}

void bind_outputs(BindingTable& table, std::span<const BindingDesc> bindings) {
  table.outputs.clear();
  for (const auto& b : bindings) table.outputs.push_back(bound(b));
}

// An empty binding still sets the optional, but with size 0, which an operator needing the
// resource reports as too small.
void bind_temporary_resource(BindingTable& table, const BindingDesc& binding) { table.temporary = bound(binding); }
void bind_persistent_resource(BindingTable& table, const BindingDesc& binding) { table.persistent = bound(binding); }

HResult create_command_recorder(DmlDevice&, Ptr<CommandRecorder>* recorder) {
  *recorder = nullptr;
  if (HResult hr = gate("CreateCommandRecorder"); failed(hr)) return hr;
  if (succeeds_without_object("CreateCommandRecorder")) return kSOk;
  *recorder = std::make_shared<CommandRecorder>();
  return kSOk;
}

void record_dispatch(CommandRecorder&, GraphicsCommandList& list, const Dispatchable& dispatchable, BindingTable& table) {
  if (!list.open) {
    list.record_error = "RecordDispatch on a closed command list";
    return;
  }
  // The table must start at the very beginning of the heap set on the list, since its CPU handle
  // is compared with the heap's base, and it may not hold more descriptors than the heap.
  // set_descriptor_heaps therefore has to come first.
  if (!list.heap || table.desc.cpu_descriptor_handle.ptr != list.heap->base ||
      table.desc.size_in_descriptors > list.heap->descriptors) {
    list.record_error = "the binding table does not lie in the command list's descriptor heap";
    return;
  }
  // The comparison is by object identity: a second operator compiled from the same description
  // does not match.
  if (table.desc.dispatchable.compiled != dispatchable.compiled ||
      table.desc.dispatchable.initializer != dispatchable.initializer) {
    list.record_error = "the binding table was made for another dispatchable";
    return;
  }
  // The bindings as they stand now travel with the command.
  BindingTable snapshot = table;
  // The copies share ownership of the operator or initializer, which lives at least until the list
  // drops its commands. The bound buffers are bare pointers and must be kept alive by the caller
  // until then.
  Dispatchable target = dispatchable;
  list.commands.push_back([snapshot, target]() -> std::optional<std::string> {
    // take_table_desc demands one of the two pointers and the match above carries that over to the
    // target, so without a compiled operator the initializer is set.
    if (target.compiled) return run_compiled(*target.compiled, snapshot);
    return run_initializer(*target.initializer, snapshot);
  });
}

}  // namespace venlora::directml_platform
