// protoc-gen-orvell: protoc runs it for --orvell_out=DIR (see service_generator.h for what
// it writes). Usage: protoc --plugin=protoc-gen-orvell=PATH --orvell_out=DIR FILE.proto
#include <google/protobuf/compiler/plugin.h>

#include "service_generator.h"

int main(int argc, char* argv[]) {
  const orvell::msg_svc::protobuf::plugin::ServiceGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
