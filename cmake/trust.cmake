# The test release key's private half is in this repository: a build that
# trusts it accepts code signed by anyone. Such builds are for tests and the
# demo only; a release build refuses to configure with it.
file(READ ${CMAKE_SOURCE_DIR}/tests/keys/test-release.pub KELVO_TEST_KEY_VALUE)
string(STRIP "${KELVO_TEST_KEY_VALUE}" KELVO_TEST_KEY_VALUE)
set(KELVO_TEST_KEY_ID "kelvo-test-1")

set(KELVO_TRUSTS_TEST_KEY OFF)
string(REPLACE "," ";" kelvo_extra_entries "${KELVO_EXTRA_KEYS}")
foreach(entry IN LISTS kelvo_extra_entries)
  string(STRIP "${entry}" entry)
  if(entry STREQUAL "")
    continue()
  endif()
  string(FIND "${entry}" "=" eq)
  if(eq LESS 0)
    continue()  # the launcher itself reports a malformed entry at start
  endif()
  string(SUBSTRING "${entry}" 0 ${eq} id)
  math(EXPR value_at "${eq} + 1")
  string(SUBSTRING "${entry}" ${value_at} -1 value)
  string(STRIP "${id}" id)
  string(STRIP "${value}" value)
  if(id STREQUAL KELVO_TEST_KEY_ID OR value STREQUAL KELVO_TEST_KEY_VALUE)
    set(KELVO_TRUSTS_TEST_KEY ON)
  endif()
endforeach()
if(KELVO_TRUSTED_KEY STREQUAL KELVO_TEST_KEY_VALUE)
  set(KELVO_TRUSTS_TEST_KEY ON)
endif()

if(KELVO_RELEASE AND KELVO_TRUSTS_TEST_KEY)
  message(FATAL_ERROR "build de release não pode confiar na chave de teste ${KELVO_TEST_KEY_ID} "
                      "(tests/keys/test-release.pub): tire-a de KELVO_EXTRA_KEYS")
endif()
