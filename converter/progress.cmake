# The converter's end of the progress channel to the player.
add_library(lumo_progress_notify STATIC ${CMAKE_CURRENT_LIST_DIR}/ProgressNotifyThread.cpp)
target_include_directories(lumo_progress_notify PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumo_progress_notify PUBLIC Qt6::Core Threads::Threads)
