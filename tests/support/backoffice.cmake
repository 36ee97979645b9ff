# add_backoffice_fixture(PROGRAM FIXTURE DIR): the back-office kit (backoffice.sh)
# started once in DIR before the cases of PROGRAM that require FIXTURE, stopped
# after them. The program finds it through BACKOFFICE_DIR.
function(add_backoffice_fixture program fixture dir)
  set(script ${PROJECT_SOURCE_DIR}/tests/support/backoffice.sh)
  target_compile_definitions(${program} PRIVATE BACKOFFICE_DIR="${dir}")
  add_test(NAME ${program}_backoffice_start COMMAND bash ${script} start ${dir})
  add_test(NAME ${program}_backoffice_stop COMMAND bash ${script} stop ${dir})
  set_tests_properties(${program}_backoffice_start PROPERTIES FIXTURES_SETUP ${fixture} FIXTURES_REQUIRED host_unchanged)
  set_tests_properties(${program}_backoffice_stop PROPERTIES FIXTURES_CLEANUP ${fixture} FIXTURES_REQUIRED host_unchanged)
endfunction()
