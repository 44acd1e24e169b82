# The machine-code checks that every build of the programs gets, for whichever
# processor it is made: each program and its calibration builds proved, and the
# fixtures the check must reject. `objdump` reads this build's programs;
# `unpaired_shift` is how the check says that the two statements' shifts are not
# one pair on this processor.
function(shiftmask_machine_code_tests objdump unpaired_shift)
  set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/machine_code.py --objdump ${objdump})
  set(tests "")
  foreach(program shiftmask_serial shiftmask_omp)
    add_test(NAME machine_code.${program} COMMAND ${check} $<TARGET_FILE:${program}>)
    add_test(NAME machine_code.calibration.${program}
             COMMAND ${check} --calibration ${PROJECT_BINARY_DIR}/calibration/variants.json
                     $<TARGET_FILE:${program}>)
    list(APPEND tests machine_code.${program} machine_code.calibration.${program})
  endforeach()

  # The parallel build's loops sit where the serial build's do, in the shipped
  # pair and in every calibration build's.
  add_test(NAME machine_code.alike COMMAND ${check} $<TARGET_FILE:shiftmask_serial>
                                           --alike $<TARGET_FILE:shiftmask_omp>)
  add_test(NAME machine_code.calibration.alike
           COMMAND ${check} --calibration ${PROJECT_BINARY_DIR}/calibration/variants.json
                   $<TARGET_FILE:shiftmask_serial> --alike $<TARGET_FILE:shiftmask_omp>)
  list(APPEND tests machine_code.alike machine_code.calibration.alike)

  # A build whose loops are the shipped program's but whose main calls one more
  # function: the calibration check must tell its calls from the shipped ones.
  set(other_calls ${CMAKE_CURRENT_BINARY_DIR}/other_calls)
  shiftmask_program(extra_call_fixture ${PROJECT_SOURCE_DIR}/tests/fixtures/extra_call.cpp OFF
                    NAME shiftmask_serial DIRECTORY ${other_calls}/extra-call)
  file(GENERATE OUTPUT ${other_calls}/variants.json CONTENT [=[
{"variants": [
  {"name": "extra-call", "dir": "extra-call", "first": "double_bitshift", "loop_offset": 0,
   "same_operation": false}
]}
]=])
  add_test(NAME machine_code.calibration_rejects_other_calls
           COMMAND ${check} --calibration ${other_calls}/variants.json
                   $<TARGET_FILE:shiftmask_serial>)
  set_tests_properties(machine_code.calibration_rejects_other_calls PROPERTIES
    PASS_REGULAR_EXPRESSION "calls: FAIL: main calls or names [^\n]*shiftmask::elapsed")

  # Forms of the double shift that the check must reject: folded into a byte
  # clear, and two statements that put x back in memory between the shifts.
  set(wrong_shift ${PROJECT_SOURCE_DIR}/tests/fixtures/wrong_shift.cpp)
  shiftmask_program(folded_fixture ${wrong_shift} ON)
  shiftmask_program(two_statements_fixture ${wrong_shift} OFF)
  target_compile_definitions(folded_fixture PRIVATE FOLDED)
  target_compile_definitions(two_statements_fixture PRIVATE TWO_STATEMENTS)
  add_test(NAME machine_code.rejects_folded_shift COMMAND ${check} $<TARGET_FILE:folded_fixture>)
  add_test(NAME machine_code.rejects_two_statements
           COMMAND ${check} $<TARGET_FILE:two_statements_fixture>)
  set_tests_properties(machine_code.rejects_folded_shift PROPERTIES
    PASS_REGULAR_EXPRESSION "double_bitshift: FAIL: the double shift was folded into a byte clear")
  set_tests_properties(machine_code.rejects_two_statements PROPERTIES
    PASS_REGULAR_EXPRESSION "double_bitshift: FAIL: no single ${unpaired_shift} directly followed")
  list(APPEND tests machine_code.calibration_rejects_other_calls machine_code.rejects_folded_shift
       machine_code.rejects_two_statements)
  set_tests_properties(${tests} PROPERTIES LABELS machine_code)
endfunction()

# The probe's checks, for whichever processor it is built: every copy is the
# shipped serial loop at every offset and both sites, as the probe itself lists
# them (run with `run_options`: none natively, --emulator elsewhere); a probe
# with one slot's copies optimised, with one offset left out (slot 7 moved like
# slot 6), or with one slot's sites a page apart (the same address bits 6-11),
# must fail.
function(shiftmask_probe_machine_code_tests objdump)
  set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/machine_code.py --objdump ${objdump})
  add_test(NAME machine_code.probe
           COMMAND ${check} --probe $<TARGET_FILE:shiftmask_probe> ${ARGN}
                   $<TARGET_FILE:shiftmask_serial>)
  set(faults
      "differs 5 -O1 -fno-inline"
      "missing 7 -fpatchable-function-entry=6,6"
      "one_line 9 -falign-functions=4096")
  set(tests machine_code.probe)
  foreach(fault IN LISTS faults)
    separate_arguments(fault)
    list(POP_FRONT fault name slot)
    shiftmask_probe_build(probe_${name}_fixture ${CMAKE_CURRENT_BINARY_DIR}/probe_${name}
                          FAULT_SLOT ${slot} FAULT_OPTIONS ${fault})
  endforeach()
  add_test(NAME machine_code.probe_rejects_a_copy_that_differs
           COMMAND ${check} --probe $<TARGET_FILE:probe_differs_fixture> --no-run
                   $<TARGET_FILE:shiftmask_serial>)
  add_test(NAME machine_code.probe_rejects_a_missing_offset
           COMMAND ${check} --probe $<TARGET_FILE:probe_missing_fixture> --no-run
                   $<TARGET_FILE:shiftmask_serial>)
  add_test(NAME machine_code.probe_rejects_sites_on_one_line
           COMMAND ${check} --probe $<TARGET_FILE:probe_one_line_fixture> --no-run
                   $<TARGET_FILE:shiftmask_serial>)
  set_tests_properties(machine_code.probe_rejects_a_copy_that_differs PROPERTIES
    PASS_REGULAR_EXPRESSION "slot 5: double_bitshift: FAIL: .*offsets: FAIL: [0-9]+ of [0-9]+")
  set_tests_properties(machine_code.probe_rejects_a_missing_offset PROPERTIES
    PASS_REGULAR_EXPRESSION "offsets: FAIL: [0-9]+ of [0-9]+; missing: [0-9]+\n")
  set_tests_properties(machine_code.probe_rejects_sites_on_one_line PROPERTIES
    PASS_REGULAR_EXPRESSION "slot 9: double_bitshift: FAIL: its two sites share address bits 6-11")
  set_tests_properties(machine_code.probe machine_code.probe_rejects_a_copy_that_differs
                       machine_code.probe_rejects_a_missing_offset
                       machine_code.probe_rejects_sites_on_one_line PROPERTIES LABELS machine_code)
endfunction()
