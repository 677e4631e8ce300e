# The folders of third_party/ the programs are built from, held to the tree
# digests scripts/third-party.pins pins (as scripts/tree-digest.sh computes
# them: paths, types, contents, link targets): checked when CMake configures,
# and again by the target vandr_third_party_pinned whenever a file or folder
# in them changes, which the libraries built from them wait for. A tree unlike
# its pin (a file edited and its stamp written again, a file made a link to a
# copy) stops the build with both digests and the way on.
#
# include(): vandr_third_party_pinned(TARGET ROOT NAME...) checks now and
# defines TARGET. As a script: cmake -DROOT=... -DNAMES=a|b -DSTAMP=... -P this file.

function(vandr_third_party_fault root name out)
  set(folder ${root}/third_party/${name})
  set(way "run scripts/setup.sh, which fetches it again from the pinned archive")
  file(STRINGS ${root}/scripts/third-party.pins pins REGEX "^${name} ")
  list(LENGTH pins count)
  set(pinned "")
  if(count EQUAL 1)
    string(REPLACE " " ";" words "${pins}")
    list(LENGTH words word_count)
    if(word_count EQUAL 4)
      list(GET words 3 pinned)
    endif()
  endif()
  if(NOT pinned MATCHES "^sha256:[0-9a-f]+$")
    set(${out} "scripts/third-party.pins pins no tree digest of ${name} (NAME VERSION sha512-... sha256:...)" PARENT_SCOPE)
    return()
  endif()
  if(NOT IS_DIRECTORY ${folder} OR IS_SYMLINK ${folder})
    set(${out} "third_party/${name} is missing: ${way}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND bash ${root}/scripts/tree-digest.sh ${folder}
                  OUTPUT_VARIABLE digest ERROR_VARIABLE error RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    set(${out} "third_party/${name} could not be read whole (${error}): ${way}" PARENT_SCOPE)
  elseif(NOT "sha256:${digest}" STREQUAL pinned)
    set(${out} "third_party/${name} is not the tree scripts/third-party.pins pins: its digest is sha256:${digest}, not the pinned ${pinned} (a file in it was changed, added, removed or made a link); ${way}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" names "${NAMES}")
  foreach(name ${names})
    vandr_third_party_fault(${ROOT} ${name} fault)
    if(fault)
      message(FATAL_ERROR "${fault}")
    endif()
  endforeach()
  file(TOUCH ${STAMP})
  return()
endif()

function(vandr_third_party_pinned target root)
  set(inputs ${root}/scripts/third-party.pins ${root}/scripts/tree-digest.sh ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  foreach(name ${ARGN})
    vandr_third_party_fault(${root} ${name} fault)
    if(fault)
      message(FATAL_ERROR "${fault}")
    endif()
    # Folders as well as files: a file replaced by a link to a copy of it
    # leaves the file's time as the copy's, its folder's time not.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/third_party/${name}/*)
    list(APPEND inputs ${root}/third_party/${name} ${entries})
  endforeach()
  string(REPLACE ";" "|" names "${ARGN}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DNAMES=${names} -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${inputs}
    COMMENT "Checking third_party/ against scripts/third-party.pins"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${stamp})
endfunction()
