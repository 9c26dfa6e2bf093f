# A real browser plays the converted MP4 movies: headless Chromium driven by
# tests/browser/play_movie.mjs (Node with the "ws" package, which the test
# command installs into tests/browser/node_modules).
lumo_add_test(browser_play_test
  SOURCES browser/BrowserPlayTest.cpp
  LIBS lumo_converter_test_support lumo_layout Qt6::Core
  TIMEOUT 600)
add_dependencies(browser_play_test lumoconverter)
