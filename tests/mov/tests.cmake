# QuickTime movie writer: atoms, SPS size walk, placement, track tables, whole movies.
lumo_add_test(mov_atom_test
  SOURCES mov/AtomTest.cpp mov/SpsReaderTest.cpp mov/LayoutPlacementTest.cpp mov/MovieTracksTest.cpp mov/MovieDataTest.cpp
  LIBS lumo_mov)
lumo_add_test(mov_builder_test
  SOURCES mov/MovieBuilderTest.cpp mov/H264TestStream.cpp
  LIBS lumo_mov PkgConfig::FFMPEG Qt6::Core
  LABELS movie)
