# The offline help: the bundle is written into the application's resource
# folder beside vandr-desktop at build time, and the route contract and the
# help navigation registry are compiled into the application.
find_program(VANDR_NODE node REQUIRED)
set(VANDR_HELP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/help)
set(VANDR_HELP_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/share/vandr/browser-help)
file(GLOB_RECURSE help_sources CONFIGURE_DEPENDS ${VANDR_HELP_DIR}/content/* ${VANDR_HELP_DIR}/site/*
     ${VANDR_HELP_DIR}/contract/*)
add_custom_command(
  OUTPUT ${VANDR_HELP_BUNDLE}/index.html ${VANDR_HELP_BUNDLE}/assets/public-content.js
  COMMAND ${VANDR_NODE} ${VANDR_HELP_DIR}/build-site.mjs ${VANDR_HELP_BUNDLE}
  DEPENDS ${VANDR_HELP_DIR}/build-site.mjs ${help_sources}
  COMMENT "Building the offline help"
  VERBATIM)
add_custom_target(vandr_browser_help ALL DEPENDS ${VANDR_HELP_BUNDLE}/index.html)

vandr_embed(${VANDR_HELP_DIR}/contract/browser_help_projection_contract.json desktop::help::documents
            browser_help_projection_contract TEXT)
vandr_embed(${VANDR_HELP_DIR}/contract/help_navigation_registry.json desktop::help::documents
            help_navigation_registry TEXT)
