# Output files written under a temporary name and renamed into place.
lumo_add_test(staged_output_test SOURCES output/StagedOutputFileTest.cpp LIBS lumo_staged_output)
