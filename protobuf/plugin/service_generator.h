// The code generator of protoc-gen-orvell. For FILE.proto it writes FILE.orvell.h and
// FILE.orvell.cc beside protoc's FILE.pb.h: per service a client class (one method per rpc
// returning std::future<Reply>, and one taking a callback, on a protobuf::RpcChannel) and
// a server base class (one virtual function per rpc, a protobuf::RpcService), and one
// function that registers every message type of the file in a RegistryBuilder. What it
// cannot generate (a streaming rpc, two rpcs of one request type, a name the C++ would
// not take) is refused with a message naming the rpc, and nothing is written.
#pragma once

#include <string>

#include <google/protobuf/compiler/code_generator.h>

namespace orvell::msg_svc::protobuf::plugin {

class ServiceGenerator final : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;
};

}  // namespace orvell::msg_svc::protobuf::plugin
