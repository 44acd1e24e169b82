# Writes OUTPUT, a header that gives shiftmask_probe what the build measured in
# OBJECT (the slot without no-ops): the distance from a copy's entry to its
# element loop's head, the target of the last backward jump to close a loop,
# that is the innermost loop's head, in the double shift's function; and each
# operation's loop, head to backward jump, as the "# loop" line's text:
#   bytes=B instructions=OFFSET+LENGTH,...  (":cmp" on the compare that
#   decides the loop, ":jcc" on the backward jump)
# Run as
#   cmake -DOBJDUMP=... -DOBJECT=... -DOUTPUT=... -P probe_head.cmake
# GNU and LLVM objdump both print "address:  mnemonic ... target <symbol>"; the
# jumps are x86's, AArch64's and RISC-V's. RISC-V's objdump lists the local
# labels (.L4) of a relocatable object as symbols, and the alignment's padding
# before a function as "<function-0x3e>", and names a branch's target after a
# comma ("bge a5,a4,54 <.L6>").
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${OBJECT}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${OBJECT}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(jump_pattern
    "^ *([0-9a-f]+):[ \t]+(j[a-z]*|b|b\\.[a-z]+|cbn?z|tbn?z|b(eq|ne|[lg][te]u?|[lg][te]z|eqz|nez))[ \t](.*[ \t,])?(0x)?([0-9a-f]+) <")
set(instruction_pattern "^ *([0-9a-f]+):[ \t]+([a-z][a-z0-9.]*)")
set(compare_pattern "^(cmp[a-z]*|test[a-z]*|cmn|tst)$")
set(conditional_pattern "^(j[a-z]+|b\\.[a-z]+|cbn?z|tbn?z|b(eq|ne|[lg][te]u?|[lg][te]z|eqz|nez))$")
set(unconditional_pattern "^(jmp[a-z]*|jal|jalr|jr)$")

# The first function whose name matches NAME: its entry, its instructions'
# addresses and mnemonics, and its loop head (the highest target of a
# backward jump) with the address of the jump that closes that loop.
function(read_function name)
  set(inside OFF)
  set(done OFF)
  set(addresses "")
  set(mnemonics "")
  set(head -1)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9a-f]+) <([^>]+)>:$")
      set(symbol_address ${CMAKE_MATCH_1})
      set(symbol ${CMAKE_MATCH_2})
      if(symbol MATCHES "^\\.L|[-+]0x[0-9a-f]+$")
        continue()  # a local label within a function, or the padding before one
      endif()
      if(inside)
        set(done ON)
        set(inside OFF)
      elseif(NOT done AND symbol MATCHES "${name}")
        set(inside ON)
        math(EXPR entry "0x${symbol_address}")
      endif()
    elseif(inside AND line MATCHES "${instruction_pattern}")
      math(EXPR address "0x${CMAKE_MATCH_1}")
      list(APPEND addresses ${address})
      list(APPEND mnemonics ${CMAKE_MATCH_2})
      if(line MATCHES "${jump_pattern}")
        math(EXPR target "0x${CMAKE_MATCH_6}")
        if(target LESS_EQUAL address AND target GREATER_EQUAL entry AND target GREATER_EQUAL head)
          set(head ${target})
          set(jump ${address})
        endif()
      endif()
    endif()
  endforeach()
  if(head LESS 0)
    message(FATAL_ERROR "no loop found in the ${name} copy in ${OBJECT}")
  endif()
  set(entry ${entry} PARENT_SCOPE)
  set(head ${head} PARENT_SCOPE)
  set(jump ${jump} PARENT_SCOPE)
  set(addresses "${addresses}" PARENT_SCOPE)
  set(mnemonics "${mnemonics}" PARENT_SCOPE)
endfunction()

# The address of the loop's compare, or -1: the compare just before the
# branch that decides the loop, which is the backward jump where that is
# conditional (GCC's loops) and else the last conditional jump out of the
# loop (Clang's, whose compare and exit jump open the loop).
function(find_compare)
  list(LENGTH addresses count)
  math(EXPR last "${count} - 1")
  set(deciding -1)
  foreach(k RANGE 1 ${last})
    list(GET addresses ${k} address)
    list(GET mnemonics ${k} mnemonic)
    if(address GREATER head AND address LESS_EQUAL jump AND mnemonic MATCHES "${conditional_pattern}"
       AND NOT mnemonic MATCHES "${unconditional_pattern}")
      set(deciding ${k})
    endif()
  endforeach()
  set(compare -1)
  if(deciding GREATER 0)
    math(EXPR before "${deciding} - 1")
    list(GET mnemonics ${before} mnemonic)
    list(GET addresses ${before} address)
    if(mnemonic MATCHES "${compare_pattern}" AND address GREATER_EQUAL head)
      set(compare ${address})
    endif()
  endif()
  set(compare ${compare} PARENT_SCOPE)
endfunction()

# Sets VARIABLE to the loop's "# loop" text, from read_function's results.
function(loop_text variable)
  find_compare()
  list(LENGTH addresses count)
  math(EXPR last "${count} - 2")
  set(items "")
  foreach(k RANGE ${last})
    list(GET addresses ${k} address)
    if(address LESS head OR address GREATER jump)
      continue()
    endif()
    math(EXPR next_k "${k} + 1")
    list(GET addresses ${next_k} next)
    list(GET mnemonics ${k} mnemonic)
    list(GET mnemonics ${next_k} next_mnemonic)
    math(EXPR offset "${address} - ${head}")
    math(EXPR length "${next} - ${address}")
    set(item "${offset}+${length}")
    if(address EQUAL jump)
      string(APPEND item ":jcc")
      math(EXPR bytes "${offset} + ${length}")
    elseif(address EQUAL compare)
      string(APPEND item ":cmp")
    endif()
    list(APPEND items ${item})
  endforeach()
  string(REPLACE ";" "," items "${items}")
  set(${variable} "bytes=${bytes} instructions=${items}" PARENT_SCOPE)
endfunction()

read_function(bitmask)
loop_text(bitmask_loop)
read_function(double_bitshift)
loop_text(double_bitshift_loop)
math(EXPR distance "${head} - ${entry}")
file(WRITE ${OUTPUT}.new "// Generated by cmake/probe_head.cmake from ${OBJECT}.
#pragma once
namespace shiftmask::probe {
constexpr unsigned loop_head_in_function = ${distance};
constexpr const char* double_bitshift_loop = \"${double_bitshift_loop}\";
constexpr const char* bitmask_loop = \"${bitmask_loop}\";
}
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
