# Renames protoc's sources of qv734_upgradesRPC.proto to upgradesrpc.pb.{h,cc}.
file(READ ${DIR}/qv734_upgradesRPC.pb.cc source)
string(REPLACE "#include \"qv734_upgradesRPC.pb.h\"" "#include \"upgradesrpc.pb.h\"" source "${source}")
file(WRITE ${DIR}/upgradesrpc.pb.cc "${source}")
file(RENAME ${DIR}/qv734_upgradesRPC.pb.h ${DIR}/upgradesrpc.pb.h)
file(REMOVE ${DIR}/qv734_upgradesRPC.pb.cc)
