target_sources(quillmarsh_operations PRIVATE
  operations/Browse.cpp
  operations/Compact.cpp
  operations/Create.cpp
  operations/DataCopy.cpp
  operations/Extract.cpp
  operations/Info.cpp
  operations/ItemNames.cpp
  operations/OpenItem.cpp
  operations/OutputNames.cpp
  operations/PathPattern.cpp
  operations/Preview.cpp
  operations/Replace.cpp
  operations/Search.cpp
  operations/Verify.cpp
  operations/VolumeReads.cpp
  operations/WriterPool.cpp
)
