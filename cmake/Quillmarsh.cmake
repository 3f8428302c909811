# The subsystem folders under src/ and tests/. A folder takes part once it has a CMakeLists.txt,
# so a new subsystem never has to touch a shared list.
set(QUILLMARSH_AREAS common platform logging store server account executor links prober catalogue edi presence update cli ui screens app)

# qm_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [WRAPPER <command...>])
# One QtTest executable registered with CTest under its own name. WRAPPER runs it through another
# command (e.g. dbus-run-session --). Tests run on the event dispatcher the bridge chooses.
function(qm_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quillmarsh_warnings quillmarsh_testsupport Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_NO_GLIB=1;QUILLMARSH_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUILLMARSH_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}"
    TIMEOUT 300)
endfunction()

# Hardening of the programs that are shipped: full RELRO with bind-now everywhere (a link-time
# matter that changes no object file); in the release trees also a position-independent
# executable, the stack protector and _FORTIFY_SOURCE (which acts only where the compiler
# optimises). Sanitizer and fuzz trees keep their own instrumentation and compile flags.
if(NOT QUILLMARSH_FUZZ)
  add_link_options(LINKER:-z,relro,-z,now)
endif()
if(NOT QUILLMARSH_SANITIZE AND NOT QUILLMARSH_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
