# Fails the page build with a clear message when the front end's packages are not installed.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup (it runs npm ci in ui/)")
endif()
