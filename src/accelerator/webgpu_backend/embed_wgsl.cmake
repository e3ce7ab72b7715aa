# Writes every WGSL file of FILES into OUT as a string constant named after
# the file (shaders/layer_norm.wgsl -> wgsl::layer_norm).
set(text "// Generated from src/accelerator/webgpu_backend/shaders/*.wgsl; do not edit.\n")
string(APPEND text "#include \"accelerator/webgpu_backend/wgsl.hpp\"\n\nnamespace venlora::accelerator::webgpu::wgsl {\n\n")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME_WE)
  file(READ ${file} body)
  string(APPEND text "extern const std::string_view ${name};\nconst std::string_view ${name} = R\"wgsl(${body})wgsl\";\n\n")
endforeach()
string(APPEND text "}  // namespace venlora::accelerator::webgpu::wgsl\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
