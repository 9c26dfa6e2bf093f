# QuickTime movie writer: atoms, SPS size walk, placement, whole movies.
lumo_add_test(mov_atom_test
  SOURCES mov/AtomTest.cpp mov/SpsReaderTest.cpp mov/LayoutPlacementTest.cpp mov/MovieTracksTest.cpp
  LIBS lumo_mov)
