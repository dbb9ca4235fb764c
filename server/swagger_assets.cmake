# The Swagger UI's static files come from the npm package swagger-ui-dist, fetched once per build
# directory and embedded into the server with the assembler's .incbin. Nothing of it is committed.
set(KELVORA_SWAGGER_UI_VERSION "5.36.0")
set(KELVORA_SWAGGER_DIR "${CMAKE_BINARY_DIR}/swagger-ui-dist-${KELVORA_SWAGGER_UI_VERSION}")
set(KELVORA_SWAGGER_FILES
  index.html index.css swagger-ui.css swagger-ui-bundle.js swagger-ui-standalone-preset.js
  favicon-32x32.png favicon-16x16.png)

if(NOT EXISTS "${KELVORA_SWAGGER_DIR}/package/swagger-ui-bundle.js")
  find_program(NPM_PROGRAM npm)
  if(NPM_PROGRAM)
    file(MAKE_DIRECTORY "${KELVORA_SWAGGER_DIR}")
    execute_process(
      COMMAND "${NPM_PROGRAM}" pack "swagger-ui-dist@${KELVORA_SWAGGER_UI_VERSION}" --silent
      WORKING_DIRECTORY "${KELVORA_SWAGGER_DIR}" RESULT_VARIABLE npm_rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
    if(npm_rc EQUAL 0)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E tar xzf "swagger-ui-dist-${KELVORA_SWAGGER_UI_VERSION}.tgz"
        WORKING_DIRECTORY "${KELVORA_SWAGGER_DIR}" RESULT_VARIABLE tar_rc)
    endif()
  endif()
endif()

set(KELVORA_SWAGGER_SOURCES "")
if(EXISTS "${KELVORA_SWAGGER_DIR}/package/swagger-ui-bundle.js")
  enable_language(ASM)
  set(asm "${CMAKE_BINARY_DIR}/swagger_ui_assets.S")
  set(table "${CMAKE_BINARY_DIR}/swagger_ui_assets_table.cpp")
  set(asm_text "    .section .rodata\n")
  set(table_text "// Generated at configure time: the embedded Swagger UI files.\n#include \"api/swagger_assets.h\"\n\nextern \"C\" {\n")
  set(entries "")
  set(i 0)
  foreach(f IN LISTS KELVORA_SWAGGER_FILES)
    string(APPEND asm_text "    .global kelvora_swagger_${i}_begin\n    .global kelvora_swagger_${i}_end\n    .balign 16\nkelvora_swagger_${i}_begin:\n    .incbin \"${KELVORA_SWAGGER_DIR}/package/${f}\"\nkelvora_swagger_${i}_end:\n")
    string(APPEND table_text "extern const char kelvora_swagger_${i}_begin[];\nextern const char kelvora_swagger_${i}_end[];\n")
    string(APPEND entries "    {\"${f}\", kelvora_swagger_${i}_begin, kelvora_swagger_${i}_end},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm_text "    .section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND table_text "}\n\nnamespace kelvora::server::api {\nconst std::vector<SwaggerAsset>& SwaggerAssets() {\n    static const std::vector<SwaggerAsset> assets = {\n${entries}    };\n    return assets;\n}\n}  // namespace kelvora::server::api\n")
  file(WRITE "${asm}.tmp" "${asm_text}")
  configure_file("${asm}.tmp" "${asm}" COPYONLY)
  file(WRITE "${table}.tmp" "${table_text}")
  configure_file("${table}.tmp" "${table}" COPYONLY)
  list(APPEND KELVORA_SWAGGER_SOURCES "${asm}" "${table}")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${KELVORA_SWAGGER_DIR}/package/swagger-ui-bundle.js")
else()
  message(WARNING "swagger-ui-dist could not be fetched; /v1/swagger/ serves the API document only")
  set(table "${CMAKE_BINARY_DIR}/swagger_ui_assets_table.cpp")
  file(WRITE "${table}" "#include \"api/swagger_assets.h\"\nnamespace kelvora::server::api {\nconst std::vector<SwaggerAsset>& SwaggerAssets() { static const std::vector<SwaggerAsset> none; return none; }\n}\n")
  list(APPEND KELVORA_SWAGGER_SOURCES "${table}")
endif()

# The tests check the API document with a Swagger 2.0 validator of its own, the npm package
# @apidevtools/swagger-parser with its dependencies, installed once per build directory beside the
# UI files. Without it (npm offline) the check is skipped. Nothing of it is committed.
set(KELVORA_SWAGGER_VALIDATOR_VERSION "13.1.0")
set(KELVORA_SWAGGER_VALIDATOR_DIR "${CMAKE_BINARY_DIR}/swagger-validator-${KELVORA_SWAGGER_VALIDATOR_VERSION}")
if(NOT EXISTS "${KELVORA_SWAGGER_VALIDATOR_DIR}/node_modules/@apidevtools/swagger-parser/package.json")
  find_program(NPM_PROGRAM npm)
  if(NPM_PROGRAM)
    file(MAKE_DIRECTORY "${KELVORA_SWAGGER_VALIDATOR_DIR}")
    execute_process(
      COMMAND "${NPM_PROGRAM}" install --prefix "${KELVORA_SWAGGER_VALIDATOR_DIR}" --no-audit --no-fund --silent
              "@apidevtools/swagger-parser@${KELVORA_SWAGGER_VALIDATOR_VERSION}"
      WORKING_DIRECTORY "${KELVORA_SWAGGER_VALIDATOR_DIR}" RESULT_VARIABLE npm_rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
  endif()
endif()
