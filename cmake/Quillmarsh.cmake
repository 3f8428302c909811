# The subsystem folders under src/ and tests/. A folder takes part once it has a CMakeLists.txt,
# so a new subsystem never has to touch a shared list.
set(QUILLMARSH_AREAS common platform logging store server executor links prober catalogue edi presence update cli ui screens app)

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
