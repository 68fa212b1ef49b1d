#include "service_generator.h"

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

namespace orvell::msg_svc::protobuf::plugin {

namespace {

namespace pb = google::protobuf;

// Names the generated C++ could not take for a member function.
const std::set<std::string>& cppKeywords() {
  static const std::set<std::string> words = [] {
    std::istringstream list(
        "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t "
        "class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield "
        "decltype default delete do double dynamic_cast else enum explicit export extern false float for friend "
        "goto if inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private "
        "protected public register reinterpret_cast requires return short signed sizeof static static_assert "
        "static_cast struct switch template this thread_local throw true try typedef typeid typename union "
        "unsigned using virtual void volatile wchar_t while xor xor_eq");
    std::set<std::string> all;
    for (std::string word; list >> word;) all.insert(word);
    return all;
  }();
  return words;
}

// Members of the generated classes (and of RpcService) that an rpc's function would hide.
const std::set<std::string>& takenMembers() {
  static const std::set<std::string> names = {"channel", "serviceName", "name", "methods", "addMethod"};
  return names;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "a.b" -> "a::b", the C++ namespace protoc puts a package's types in.
std::string cppNamespace(const pb::FileDescriptor& file) { return replaceAll(file.package(), ".", "::"); }

// The C++ class protoc generates for a message: nested names joined by '_', in the
// package's namespace.
std::string cppClass(const pb::Descriptor& message) {
  std::string name = message.name();
  for (const pb::Descriptor* outer = message.containing_type(); outer != nullptr; outer = outer->containing_type()) {
    name.insert(0, outer->name() + "_");
  }
  const std::string space = cppNamespace(*message.file());
  return "::" + (space.empty() ? name : space + "::" + name);
}

// "dir/my_orders.proto" -> "dir/my_orders".
std::string stripProto(const std::string& fileName) {
  const std::string suffix = ".proto";
  if (fileName.size() > suffix.size() &&
      fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return fileName.substr(0, fileName.size() - suffix.size());
  }
  return fileName;
}

// "dir/my_orders.proto" -> "registerMyOrdersTypes".
std::string registerFunction(const pb::FileDescriptor& file) {
  std::string base = stripProto(file.name());
  base = base.substr(base.find_last_of('/') + 1);
  std::string name = "register";
  bool upper = true;
  for (const char c : base) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name + "Types";
}

void collectMessages(const pb::Descriptor& message, std::vector<const pb::Descriptor*>& into) {
  if (message.options().map_entry()) return;  // protoc's own entry type of a map field
  into.push_back(&message);
  for (int i = 0; i < message.nested_type_count(); ++i) collectMessages(*message.nested_type(i), into);
}

// Why the file's services cannot be generated, or an empty text.
std::string refusal(const pb::FileDescriptor& file) {
  std::set<std::string> topLevel;
  for (int i = 0; i < file.message_type_count(); ++i) topLevel.insert(file.message_type(i)->name());
  for (int i = 0; i < file.enum_type_count(); ++i) topLevel.insert(file.enum_type(i)->name());
  std::map<const pb::Descriptor*, const pb::MethodDescriptor*> byRequest;
  for (int s = 0; s < file.service_count(); ++s) {
    const pb::ServiceDescriptor& service = *file.service(s);
    for (const char* suffix : {"Client", "Server"}) {
      if (topLevel.count(service.name() + suffix) != 0) {
        return "service " + service.full_name() + ": its class " + service.name() + suffix +
               " would have the name of a type of the same package";
      }
    }
    for (int m = 0; m < service.method_count(); ++m) {
      const pb::MethodDescriptor& method = *service.method(m);
      const std::string rpc = "rpc " + method.full_name();
      if (method.client_streaming() || method.server_streaming()) {
        return rpc + ": streaming rpcs are not generated (a request gets exactly one reply)";
      }
      if (cppKeywords().count(method.name()) != 0) return rpc + ": its name is a C++ keyword";
      if (takenMembers().count(method.name()) != 0) {
        return rpc + ": its name is a member of the generated classes";
      }
      const auto [held, added] = byRequest.emplace(method.input_type(), &method);
      if (!added) {
        return rpc + " takes " + method.input_type()->full_name() + ", as rpc " + held->second->full_name() +
               " does: a request's type picks its rpc, so each rpc of a file needs a request type of its own";
      }
    }
  }
  return std::string();
}

void writeFile(pb::compiler::GeneratorContext& context, const std::string& name, const std::string& text) {
  const std::unique_ptr<pb::io::ZeroCopyOutputStream> out(context.Open(name));
  pb::io::Printer printer(out.get(), '$');
  printer.PrintRaw(text);
}

constexpr const char* kRegistryBuilder = "::orvell::zentari::common::serialization::RegistryBuilder";
constexpr const char* kAdapter = "::orvell::msg_svc::protobuf::";

std::string header(const pb::FileDescriptor& file) {
  std::ostringstream h;
  const std::string space = cppNamespace(file);
  h << "// Generated by protoc-gen-orvell from " << file.name() << ". Do not edit.\n"
    << "// Its services' clients and servers over the orvell serialization layer, and the\n"
    << "// registration of its message types.\n"
    << "#pragma once\n\n"
    << "#include <functional>\n#include <future>\n#include <memory>\n#include <utility>\n\n"
    << "#include \"" << stripProto(file.name()) << ".pb.h\"\n"
    << "#include \"interfaces/common/registry.h\"\n"
    << "#include \"interfaces/exchange/address.h\"\n"
    << "#include \"protobuf/rpc_channel.h\"\n"
    << "#include \"protobuf/rpc_server.h\"\n\n";
  if (!space.empty()) h << "namespace " << space << " {\n\n";
  h << "/// Adds the serializer of every message type of " << file.name()
    << " to `builder`, with the routing\n/// and error reply serializers every rpc registry needs. Returns `builder`.\n"
    << kRegistryBuilder << "& " << registerFunction(file) << "(" << kRegistryBuilder << "& builder);\n";
  for (int s = 0; s < file.service_count(); ++s) {
    const pb::ServiceDescriptor& service = *file.service(s);
    h << "\n/// The client of " << service.full_name() << ": each rpc sent through the channel to the server's\n"
      << "/// address, as a future of its reply or with a callback.\n"
      << "class " << service.name() << "Client {\n public:\n"
      << "  static constexpr const char* serviceName = \"" << service.full_name() << "\";\n\n"
      << "  /// Calls to the server at `server` (its exchange and queue) through `channel`.\n"
      << "  " << service.name() << "Client(std::shared_ptr<" << kAdapter << "RpcChannel> channel, "
      << "::orvell::msg_svc::exchange::Address server)\n"
      << "      : channel_(std::move(channel)), server_(std::move(server)) {}\n";
    for (int m = 0; m < service.method_count(); ++m) {
      const pb::MethodDescriptor& method = *service.method(m);
      const std::string in = cppClass(*method.input_type());
      const std::string out = cppClass(*method.output_type());
      h << "\n  /// rpc " << method.full_name() << ": the future throws " << kAdapter << "RpcError when it fails.\n"
        << "  std::future<" << out << "> " << method.name() << "(const " << in << "& request) {\n"
        << "    return channel_->call<" << out << ">(\"" << method.full_name() << "\", server_, request);\n  }\n"
        << "  /// rpc " << method.full_name() << ", calling `done` once with its outcome.\n"
        << "  void " << method.name() << "(const " << in << "& request, std::function<void(" << kAdapter << "RpcResult<"
        << out << ">&&)> done) {\n"
        << "    channel_->call<" << out << ">(\"" << method.full_name()
        << "\", server_, request, std::move(done));\n  }\n";
    }
    h << "\n  /// The channel the calls go through (its counters: resent, given up, late, ...).\n"
      << "  const std::shared_ptr<" << kAdapter << "RpcChannel>& channel() const noexcept { return channel_; }\n\n"
      << " private:\n  std::shared_ptr<" << kAdapter << "RpcChannel> channel_;\n"
      << "  ::orvell::msg_svc::exchange::Address server_;\n};\n";

    h << "\n/// The server of " << service.full_name()
      << ": override the rpcs it answers and give it to a RpcServer. An rpc\n"
      << "/// returns its reply, or throws " << kAdapter
      << "RpcError to answer with an error; one not\n/// overridden answers RpcError::unimplemented.\n"
      << "class " << service.name() << "Server : public " << kAdapter << "RpcService {\n public:\n"
      << "  static constexpr const char* serviceName = \"" << service.full_name() << "\";\n\n"
      << "  " << service.name() << "Server();\n";
    for (int m = 0; m < service.method_count(); ++m) {
      const pb::MethodDescriptor& method = *service.method(m);
      h << "  /// rpc " << method.full_name() << ".\n"
        << "  virtual " << cppClass(*method.output_type()) << " " << method.name() << "(const "
        << cppClass(*method.input_type()) << "& request, const " << kAdapter << "CallContext& call);\n";
    }
    h << "};\n";
  }
  if (!space.empty()) h << "\n}  // namespace " << space << "\n";
  return h.str();
}

std::string source(const pb::FileDescriptor& file) {
  std::ostringstream cc;
  const std::string space = cppNamespace(file);
  cc << "// Generated by protoc-gen-orvell from " << file.name() << ". Do not edit.\n"
     << "#include \"" << stripProto(file.name()) << ".orvell.h\"\n\n"
     << "#include \"protobuf/protobuf_serializer.h\"\n"
     << "#include \"protobuf/rpc_error.h\"\n\n";
  if (!space.empty()) cc << "namespace " << space << " {\n\n";
  std::vector<const pb::Descriptor*> messages;
  for (int i = 0; i < file.message_type_count(); ++i) collectMessages(*file.message_type(i), messages);
  cc << kRegistryBuilder << "& " << registerFunction(file) << "(" << kRegistryBuilder << "& builder) {\n"
     << "  " << kAdapter << "addRpcSerializers(builder);\n";
  for (const pb::Descriptor* message : messages) {
    cc << "  builder.add(" << kAdapter << "serializerFor<" << cppClass(*message) << ">());\n";
  }
  cc << "  return builder;\n}\n";
  for (int s = 0; s < file.service_count(); ++s) {
    const pb::ServiceDescriptor& service = *file.service(s);
    const std::string server = service.name() + "Server";
    cc << "\n"
       << server << "::" << server << "() : " << kAdapter << "RpcService(\"" << service.full_name() << "\") {\n";
    for (int m = 0; m < service.method_count(); ++m) {
      const pb::MethodDescriptor& method = *service.method(m);
      const std::string in = cppClass(*method.input_type());
      cc << "  addMethod<" << in << ", " << cppClass(*method.output_type()) << ">(\n"
         << "      \"" << method.full_name() << "\", [this](const " << in << "& request, const " << kAdapter
         << "CallContext& call) { return " << method.name() << "(request, call); });\n";
    }
    cc << "}\n";
    for (int m = 0; m < service.method_count(); ++m) {
      const pb::MethodDescriptor& method = *service.method(m);
      cc << "\n"
         << cppClass(*method.output_type()) << " " << server << "::" << method.name() << "(const "
         << cppClass(*method.input_type()) << "& /*request*/, const " << kAdapter << "CallContext& call) {\n"
         << "  throw " << kAdapter << "RpcError(" << kAdapter
         << "RpcError::unimplemented, call.rpc + \" is not implemented by this server\");\n}\n";
    }
  }
  if (!space.empty()) cc << "\n}  // namespace " << space << "\n";
  return cc.str();
}

}  // namespace

bool ServiceGenerator::Generate(const pb::FileDescriptor* file, const std::string& /*parameter*/,
                                pb::compiler::GeneratorContext* context, std::string* error) const {
  if (std::string why = refusal(*file); !why.empty()) {
    *error = why;  // protoc puts the file's name first
    return false;
  }
  const std::string base = stripProto(file->name());
  writeFile(*context, base + ".orvell.h", header(*file));
  writeFile(*context, base + ".orvell.cc", source(*file));
  return true;
}

}  // namespace orvell::msg_svc::protobuf::plugin
