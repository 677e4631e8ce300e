# The offline help: the bundle is written into the application's resource
# folder beside vandr-desktop at build time (its pages also stand in the main
# program's page table), and the route contract and the
# help navigation registry are compiled into the application.
find_program(VANDR_NODE node REQUIRED)
set(VANDR_HELP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/help)
set(VANDR_HELP_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/share/vandr/browser-help)
file(GLOB_RECURSE help_sources CONFIGURE_DEPENDS ${VANDR_HELP_DIR}/content/* ${VANDR_HELP_DIR}/site/*
     ${VANDR_HELP_DIR}/contract/*)
# Every file of the bundle, known when configuring: the site's own assets, the
# generated content script and one page per route of the contract. The main
# program's page table carries each under "/browser-help/" (VANDR_HELP_ASSETS,
# KEY FILE pairs).
set(help_contract_file ${VANDR_HELP_DIR}/contract/browser_help_projection_contract.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${help_contract_file})
file(READ ${help_contract_file} help_contract)
file(GLOB help_files CONFIGURE_DEPENDS RELATIVE ${VANDR_HELP_DIR}/site ${VANDR_HELP_DIR}/site/assets/*)
list(APPEND help_files assets/public-content.js)
string(JSON help_route_count LENGTH "${help_contract}" routes)
math(EXPR help_last_route "${help_route_count} - 1")
foreach(i RANGE ${help_last_route})
  string(JSON help_route_path GET "${help_contract}" routes ${i} path)
  list(APPEND help_files ${help_route_path})
endforeach()
list(SORT help_files)
set(VANDR_HELP_OUTPUTS)
set(VANDR_HELP_ASSETS)
foreach(file ${help_files})
  list(APPEND VANDR_HELP_OUTPUTS ${VANDR_HELP_BUNDLE}/${file})
  list(APPEND VANDR_HELP_ASSETS /browser-help/${file} ${VANDR_HELP_BUNDLE}/${file})
endforeach()

add_custom_command(
  OUTPUT ${VANDR_HELP_OUTPUTS}
  COMMAND ${VANDR_NODE} ${VANDR_HELP_DIR}/build-site.mjs ${VANDR_HELP_BUNDLE}
  DEPENDS ${VANDR_HELP_DIR}/build-site.mjs ${help_sources}
  COMMENT "Building the offline help"
  VERBATIM)
add_custom_target(vandr_browser_help ALL DEPENDS ${VANDR_HELP_BUNDLE}/index.html)

vandr_embed(${VANDR_HELP_DIR}/contract/browser_help_projection_contract.json desktop::help::documents
            browser_help_projection_contract TEXT)
vandr_embed(${VANDR_HELP_DIR}/contract/help_navigation_registry.json desktop::help::documents
            help_navigation_registry TEXT)
