# JSON text of nested values
add_unit_test(db_serializer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_db_serializer.cpp LIBS database server_test_records)
