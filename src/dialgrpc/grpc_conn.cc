/*
 * Calls gRPC methods known only at run time, with JSON in and out. Dial opens a channel and waits
 * until it is connected; CallUnary and Reflect then work over that channel. CallUnary needs a
 * method descriptor, which Reflect can obtain by asking the server's reflection service for its
 * files and building a descriptor pool over them. Messages are dynamic ones made from descriptors
 * and travel as raw byte buffers through generic stubs. Asynchronous calls are made to block by
 * waiting on a private completion queue, so the deadline set on the context is what ends a wait on
 * a silent server.
 */
#include "dialgrpc/grpc_conn.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/byte_buffer.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <map>
#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/go_quote.h"
#include "net/dial.h"
#include "net/peer_cert.h"

namespace qv::dialgrpc {

namespace grpc_conn {
namespace {

namespace pb = google::protobuf;

std::chrono::system_clock::time_point ToChrono(absl::Time t) { return absl::ToChronoTime(t); }

// The status codes by the names gRPC clients print.
const char* CodeName(grpc::StatusCode code) {
  // Indexed by the numeric status code, so the order must stay that of grpc::StatusCode: 4 gives
  // DeadlineExceeded, 14 gives Unavailable. Numbers outside 0 to 16 are printed as Unknown.
  static const char* kNames[] = {"OK",
                                 "Canceled",
                                 "Unknown",
                                 "InvalidArgument",
                                 "DeadlineExceeded",
                                 "NotFound",
                                 "AlreadyExists",
                                 "PermissionDenied",
                                 "ResourceExhausted",
                                 "FailedPrecondition",
                                 "Aborted",
                                 "OutOfRange",
                                 "Unimplemented",
                                 "Internal",
                                 "Unavailable",
                                 "DataLoss",
                                 "Unauthenticated"};
  const int i = static_cast<int>(code);
  return i >= 0 && i < 17 ? kNames[i] : "Unknown";
}

// Folds every failed call into one absl code; the server's own code survives just in the text, as
// in "rpc error: code = NotFound desc = ...".
absl::Status RpcError(const grpc::Status& status) {
  return absl::UnavailableError(absl::StrCat("rpc error: code = ", CodeName(status.error_code()),
                                             " desc = ", status.error_message()));
}

grpc::ByteBuffer ToBuffer(const pb::Message& m) {
  std::string wire;
  m.SerializeToString(&wire);
  // The slice copies the bytes, so the buffer stays valid after the local string is gone.
  grpc::Slice slice(wire);
  return grpc::ByteBuffer(&slice, 1);
}

std::string FromBuffer(const grpc::ByteBuffer& b) {
  std::vector<grpc::Slice> slices;
  std::string out;
  // A received message may be spread over several slices, which are joined in order. A buffer that
  // is invalid or cannot be dumped gives an empty string, the same as a message with no fields
  // set.
  if (b.Valid() && b.Dump(&slices).ok()) {
    for (const grpc::Slice& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return out;
}

// Descriptors a server's reflection service sent, and the pool built over
// them.
struct ReflectedFiles {
  // Declared before the pool, which keeps a pointer to it: members are built in this order and
  // destroyed in reverse, so the database outlives the pool.
  pb::SimpleDescriptorDatabase db;
  pb::DescriptorPool pool{&db};
};

// One reflection stream: requests in turn, each answered by one response.
class ReflectionStream {
 public:
  // Starts the call and blocks until the start has completed. One operation is outstanding at a
  // time, so the tag need not tell operations apart and the object's own address serves for all of
  // them.
  ReflectionStream(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                   absl::Time deadline)
      : stub_(channel), deadline_(absl::ToChronoTime(deadline)) {
    // Has to be set before the call is created from the context. It bounds the whole stream, not a
    // single request, and Wait has no timeout of its own.
    ctx_.set_deadline(deadline_);
    stream_ = stub_.PrepareCall(&ctx_, path, &cq_);
    stream_->StartCall(this);
    ok_ = Wait();
  }
  ~ReflectionStream() {
    // A started call must be finished before its context goes away. If Ask has already collected
    // the status there is nothing left to finish.
    if (!finished_) {
      if (ok_) {
        // Tells the server that no more requests come; without it the server could keep the stream
        // open and Finish would wait until the deadline.
        stream_->WritesDone(this);
        Wait();
      }
      stream_->Finish(&status_, this);
      Wait();
    }
    // gRPC requires a completion queue to be shut down and drained, until Next returns false,
    // before it is destroyed.
    cq_.Shutdown();
    void* tag;
    bool ok;
    while (cq_.Next(&tag, &ok)) {
    }
  }

  // The response to `request`, or the stream's failure.
  absl::StatusOr<std::string> Ask(const pb::Message& request) {
    // Both buffers are used by the library until the operation completes, which is why each Write
    // and Read is waited for before this function can return.
    grpc::ByteBuffer out = ToBuffer(request), in;
    if (ok_) {
      stream_->Write(out, this);
      ok_ = Wait();
    }
    if (ok_) {
      stream_->Read(&in, this);
      ok_ = Wait();
    }
    if (ok_) return FromBuffer(in);
    // Reached when the start, the write or the read has failed; those report no reason, so Finish
    // is needed to get the status. It may run once per call, so Ask must not be used again after
    // an error. FetchFiles keeps to this by returning at the first one.
    stream_->Finish(&status_, this);
    Wait();
    finished_ = true;
    // A server may end the stream with OK before answering. The caller still has no response then,
    // so an error is made up in place of the OK.
    return RpcError(status_.ok() ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream closed") : status_);
  }
  // Has a meaning after a failed Ask, since status_ is filled in by Finish and not before.
  bool Unimplemented() const { return finished_ && status_.error_code() == grpc::StatusCode::UNIMPLEMENTED; }

 private:
  bool Wait() {
    void* tag = nullptr;
    bool ok = false;
    // Next returns false once the queue is shut down and empty, while ok is false when the
    // operation itself did not succeed. Callers treat both as failure.
    return cq_.Next(&tag, &ok) && ok;
  }

  grpc::GenericStub stub_;
  std::chrono::system_clock::time_point deadline_;
  // The context and the queue stand before stream_ so that they are destroyed after it.
  grpc::ClientContext ctx_;
  grpc::CompletionQueue cq_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream_;
  grpc::Status status_;
  bool ok_ = false;
  bool finished_ = false;
};

// gRPC takes keys of [0-9a-z_.-] and, except for "-bin" keys, values of
// printable ASCII; anything else would abort the process inside the library.
absl::Status CheckMetadata(const std::string& key, const std::string& value) {
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == '-')) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "rpc error: code = Internal desc = header key %s contains illegal characters", base::Quote(key)));
    }
  }
  // An empty key passes the loop above without a single check, so it needs its own test.
  if (key.empty()) {
    return absl::InvalidArgumentError("rpc error: code = Internal desc = header key is empty");
  }
  // gRPC encodes the values of such keys itself, so they may hold arbitrary bytes.
  if (key.ends_with("-bin")) return absl::OkStatus();
  for (char c : value) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
    // below 0x20, or above 0x7e. Tabs and line breaks fall below 0x20.
    if (c < 0x20 || c > 0x7e) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "rpc error: code = Internal desc = header key %s contains value with non-printable ASCII characters",
          base::Quote(key)));
    }
  }
  return absl::OkStatus();
}

std::shared_ptr<grpc::ChannelCredentials> Credentials(const std::optional<TLSOptions>& tls) {
  if (!tls) return grpc::InsecureChannelCredentials();
  // The certificate chain, the verifier and the call host are separate checks in gRPC, and one
  // left on could still refuse the server. The CA and the client certificate are not used in this
  // mode.
  if (tls->skip_verify) {
    grpc::experimental::TlsChannelCredentialsOptions o;
    o.set_verify_server_certs(false);
    o.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
    o.set_check_call_host(false);
    return grpc::experimental::TlsCredentials(o);
  }
  grpc::SslCredentialsOptions o;
  // With an empty string gRPC falls back to its default roots. CheckTLSOptions refuses that case,
  // as it asks for at least one CA certificate.
  o.pem_root_certs = tls->ca_pem;
  // A client certificate needs its key; with one of the two missing, none is presented.
  // CheckTLSOptions applies the same condition, and the two should stay in step.
  if (!tls->cert_pem.empty() && !tls->key_pem.empty()) {
    o.pem_cert_chain = tls->cert_pem;
    o.pem_private_key = tls->key_pem;
  }
  return grpc::SslCredentials(o);
}

}  // namespace
}  // namespace grpc_conn

// Parses the PEM texts ahead of time so that a bad one gives a precise message. Dial does not call
// this, and there a TLS failure shows up as nothing more than an expired deadline.
absl::Status CheckTLSOptions(const TLSOptions& tls) {
  if (tls.skip_verify) return absl::OkStatus();
  // The BIO reads straight from the string's memory without copying, so the string has to outlive
  // it.
  BIO* bio = BIO_new_mem_buf(tls.ca_pem.data(), static_cast<int>(tls.ca_pem.size()));
  int certs = 0;
  // Reads one certificate after another until the reader finds no further one. A bundle of two
  // counts 2; text without any certificate leaves 0 and is refused below.
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++certs;
    X509_free(c);
  }
  BIO_free(bio);
  if (certs == 0) return absl::InvalidArgumentError("failed to append CA certificate");
  if (tls.cert_pem.empty() || tls.key_pem.empty()) return absl::OkStatus();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  BIO* cb = BIO_new_mem_buf(tls.cert_pem.data(), static_cast<int>(tls.cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  // The checks run from input to pair: an unreadable certificate is reported before an unreadable
  // key, and the match is tried when both were read.
  std::string problem;
  if (cert == nullptr) {
    problem = "tls: failed to find any PEM data in certificate input";
  } else if (key == nullptr) {
    problem = "tls: failed to find any PEM data in key input";
  } else if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
             SSL_CTX_check_private_key(ctx) != 1) {
    problem = "tls: private key does not match public key";
  }
  // The context holds its own references to certificate and key, and these free functions accept
  // null, so the same cleanup serves every outcome above.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  SSL_CTX_free(ctx);
  if (!problem.empty()) return absl::InvalidArgumentError("failed to load client certificate: " + problem);
  return absl::OkStatus();
}

struct Connection::Impl {
  std::shared_ptr<grpc::Channel> channel;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Connection::~Connection() = default;

absl::StatusOr<std::unique_ptr<Connection>> Connection::Dial(const std::string& server,
                                                             const std::optional<TLSOptions>& tls,
                                                             absl::Time deadline,
                                                             const std::string& checked_ip) {
  grpc::ChannelArguments args;
  // Without this, channels in the process with equal target and arguments may share a connection,
  // and a new Dial could be answered by one opened earlier.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::string target = server;
  // With an address given, the channel is tied to it and server supplies just the port and the
  // names. A colon marks the address as IPv6, whose own colons have to be set apart from the port
  // by brackets.
  if (!checked_ip.empty()) {
    absl::StatusOr<std::pair<std::string, std::string>> hp = net::SplitHostPort(server);
    if (!hp.ok()) return hp.status();
    // The ipv4: and ipv6: schemes resolve nothing, so no reconnect can reach
    // another address.
    target = checked_ip.find(':') == std::string::npos
                 ? absl::StrCat("ipv4:", checked_ip, ":", hp->second)
                 : absl::StrCat("ipv6:[", checked_ip, "]:", hp->second);
    // The target is now a bare address, so the names are put back by hand. For "host:443" the
    // authority keeps the port, while the name the certificate is checked against is "host".
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, server);
    args.SetSslTargetNameOverride(hp->first);
    // A proxy taken from the environment would be connected to instead of the given address.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  }
  auto impl = std::make_unique<Impl>();
  impl->channel = grpc::CreateCustomChannel(target, grpc_conn::Credentials(tls), args);
  // Also starts the connection attempt. gRPC keeps retrying after a refusal or a failed handshake,
  // so these too end in the deadline error, after the full wait.
  if (!impl->channel->WaitForConnected(grpc_conn::ToChrono(deadline))) {
    return absl::DeadlineExceededError("dial grpc server failed: context deadline exceeded");
  }
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

CallOutcome Connection::CallUnary(const MethodRef& method, const std::string& json_request,
                                  const std::multimap<std::string, std::string>& metadata,
                                  absl::Time deadline) {
  namespace pb = google::protobuf;
  CallOutcome out;
  // Messages made from the factory's prototypes must not outlive it, so it is declared before the
  // request and the response.
  pb::DynamicMessageFactory factory;
  std::unique_ptr<pb::Message> request(factory.GetPrototype(method.method->input_type())->New());
  // Empty text is not valid JSON; it stands for a request with no fields set.
  if (!json_request.empty()) {
    pb::util::Status s = pb::util::JsonStringToMessage(json_request, request.get());
    if (!s.ok()) {
      out.status = absl::InvalidArgumentError(absl::StrCat("invalid message: ", s.message().as_string()));
      return out;
    }
  }
  grpc::ByteBuffer request_buffer = grpc_conn::ToBuffer(*request);
  grpc::ByteBuffer response_buffer;

  grpc::ClientContext ctx;
  ctx.set_deadline(grpc_conn::ToChrono(deadline));
  for (const auto& [k, v] : metadata) {
    // Checked before the pair reaches the library. The first bad pair ends the call with nothing
    // sent.
    if (absl::Status s = grpc_conn::CheckMetadata(k, v); !s.ok()) {
      out.status = s;
      return out;
    }
    ctx.AddMetadata(k, v);
  }
  grpc::GenericStub stub(impl_->channel);
  grpc::CompletionQueue cq;
  // For service pkg.Service and method Get the path is /pkg.Service/Get.
  const std::string path = absl::StrCat("/", method.method->service()->full_name(), "/",
                                        method.method->name());
  grpc::Status status;
  // The measured time covers the exchange with the server; building the request, parsing the
  // answer and reading the certificate fall outside.
  const absl::Time start = absl::Now();
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> call =
      stub.PrepareUnaryCall(&ctx, path, request_buffer, &cq);
  call->StartCall();
  call->Finish(&response_buffer, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  // The response buffer and the status are filled in once this returns and must not be read
  // earlier. A failed call is reported through status, not through ok.
  cq.Next(&tag, &ok);
  out.cost = absl::Now() - start;
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  // Done before the status is looked at, so that a failed call can still report when the server's
  // certificate expires. A plaintext connection has no such property and leaves the field unset.
  if (std::shared_ptr<const grpc::AuthContext> auth = ctx.auth_context()) {
    std::vector<grpc::string_ref> pems = auth->FindPropertyValues("x509_pem_cert");
    if (!pems.empty()) {
      out.cert_not_after = net::PemCertNotAfter(std::string_view(pems[0].data(), pems[0].size()));
    }
  }
  if (!status.ok()) {
    out.status = grpc_conn::RpcError(status);
    return out;
  }
  const std::string answer = grpc_conn::FromBuffer(response_buffer);
  std::unique_ptr<pb::Message> response(factory.GetPrototype(method.method->output_type())->New());
  // The bytes are decoded with the output type of the given descriptor, so a descriptor that does
  // not match the server can fail here although the call succeeded.
  if (!response->ParseFromString(answer)) {
    out.status = absl::InternalError("marshal response failed: the answer does not decode");
    return out;
  }
  pb::util::Status s = pb::util::MessageToJsonString(*response, &out.json);
  if (!s.ok()) {
    out.status = absl::InternalError(absl::StrCat("marshal response failed: ", s.message().as_string()));
  }
  return out;
}

namespace grpc_conn {
namespace {

// Some servers (grpc-js among them) describe each package as a file of its
// own without naming the files whose types it uses; the file defining a
// referenced type is added to the dependencies of the file using it.
void AddMissingDependencies(std::vector<google::protobuf::FileDescriptorProto>& files) {
  namespace pb = google::protobuf;
  std::map<std::string, std::string> defined_in;  // ".pkg.Type" -> file
  for (const pb::FileDescriptorProto& f : files) {
    // Names are stored with a leading dot: message M in package a.b becomes .a.b.M, without a
    // package .M. Nested types are not listed, as owner finds them through their outermost
    // message.
    const std::string prefix = f.package().empty() ? "." : "." + f.package() + ".";
    for (const auto& m : f.message_type()) defined_in[prefix + m.name()] = f.name();
    for (const auto& e : f.enum_type()) defined_in[prefix + e.name()] = f.name();
  }
  auto owner = [&](const std::string& type) -> const std::string* {
    // Cuts the last part off until a known name is left: .pkg.Outer.Inner is looked up first, then
    // .pkg.Outer, which is found. Scalar fields have an empty type name; it becomes a lone dot,
    // matches nothing and yields null.
    for (std::string t = type.starts_with('.') ? type : "." + type; !t.empty(); t.resize(t.rfind('.') == std::string::npos ? 0 : t.rfind('.'))) {
      if (auto it = defined_in.find(t); it != defined_in.end()) return &it->second;
    }
    return nullptr;
  };
  for (pb::FileDescriptorProto& f : files) {
    std::set<std::string> deps(f.dependency().begin(), f.dependency().end());
    std::vector<std::string> types;
    std::vector<const pb::DescriptorProto*> messages;
    for (const auto& m : f.message_type()) messages.push_back(&m);
    // An explicit stack takes the place of recursion, so fields of messages nested at any depth
    // are collected.
    while (!messages.empty()) {
      const pb::DescriptorProto* m = messages.back();
      messages.pop_back();
      for (const auto& field : m->field()) types.push_back(field.type_name());
      for (const auto& nested : m->nested_type()) messages.push_back(&nested);
    }
    for (const auto& svc : f.service()) {
      for (const auto& method : svc.method()) {
        types.push_back(method.input_type());
        types.push_back(method.output_type());
      }
    }
    for (const std::string& t : types) {
      const std::string* file = owner(t);
      // Skips types with no known owner, the file's own types and files already listed. The pool
      // rejects a file that imports another twice as well as one that uses a type it does not
      // import.
      if (file != nullptr && *file != f.name() && deps.insert(*file).second) f.add_dependency(*file);
    }
  }
}

// Asks the stream for the file defining `symbol` and every file it needs,
// and adds them to `files`.
absl::Status FetchFiles(ReflectionStream& stream, const MethodRef& info, const std::string& symbol,
                        ReflectedFiles& files) {
  namespace pb = google::protobuf;
  pb::DynamicMessageFactory factory;
  const pb::Descriptor* req_type = info.method->input_type();
  const pb::Descriptor* resp_type = info.method->output_type();
  // Work still to be done, as pairs of a request field and its value. It starts with the symbol,
  // and the imports of received files are added by name.
  std::vector<std::pair<std::string, std::string>> asks = {{"file_containing_symbol", symbol}};
  std::set<std::string> have;
  std::vector<pb::FileDescriptorProto> received;
  while (!asks.empty()) {
    // Copies the pair, since a reference would dangle after pop_back.
    auto [field, value] = asks.back();
    asks.pop_back();
    std::unique_ptr<pb::Message> req(factory.GetPrototype(req_type)->New());
    req->GetReflection()->SetString(req.get(), req_type->FindFieldByName(field), value);
    absl::StatusOr<std::string> wire = stream.Ask(*req);
    if (!wire.ok()) return wire.status();
    std::unique_ptr<pb::Message> resp(factory.GetPrototype(resp_type)->New());
    if (!resp->ParseFromString(*wire)) return absl::InternalError("reflection: bad response");
    const pb::Reflection* r = resp->GetReflection();
    // One refused request fails the whole fetch, including a refusal for an import, and nothing
    // has been added to the database by then.
    if (const pb::FieldDescriptor* e = resp_type->FindFieldByName("error_response"); r->HasField(*resp, e)) {
      const pb::Message& err = r->GetMessage(*resp, e);
      const pb::Descriptor* et = err.GetDescriptor();
      return absl::NotFoundError(absl::StrCat(
          "rpc error: code = ",
          CodeName(static_cast<grpc::StatusCode>(
              err.GetReflection()->GetInt32(err, et->FindFieldByName("error_code")))),
          " desc = ", err.GetReflection()->GetString(err, et->FindFieldByName("error_message"))));
    }
    const pb::FieldDescriptor* fd = resp_type->FindFieldByName("file_descriptor_response");
    // If the response carries no files, this yields the default message, whose empty list makes
    // the loop below do nothing.
    const pb::Message& fdr = r->GetMessage(*resp, fd);
    const pb::FieldDescriptor* list = fdr.GetDescriptor()->FindFieldByName("file_descriptor_proto");
    for (int i = 0; i < fdr.GetReflection()->FieldSize(fdr, list); ++i) {
      pb::FileDescriptorProto file;
      if (!file.ParseFromString(fdr.GetReflection()->GetRepeatedString(fdr, list, i))) continue;
      // A server may send the same file in several answers. Keeping the first by name avoids
      // duplicates in the database and also ends the loop for files that import each other.
      if (!have.insert(file.name()).second) continue;
      for (const std::string& dep : file.dependency()) {
        // This knows received files, not queued ones. If one answer holds a and then b, and a
        // imports b, then b is still asked for once more and the second copy is dropped.
        if (!have.contains(dep)) asks.emplace_back("file_by_filename", dep);
      }
      received.push_back(std::move(file));
    }
  }
  // Has to wait until everything has arrived, because a type's file may come in any answer, and
  // has to precede Add, which copies the files.
  AddMissingDependencies(received);
  for (const pb::FileDescriptorProto& file : received) files.db.Add(file);
  return absl::OkStatus();
}

}  // namespace
}  // namespace grpc_conn

absl::StatusOr<MethodRef> Connection::Reflect(const std::string& service, const std::string& method,
                                              absl::Time deadline) {
  absl::StatusOr<std::shared_ptr<const ProtoSet>> schema = ReflectionProtoSet();
  if (!schema.ok()) return schema.status();
  std::optional<MethodRef> info =
      (*schema)->FindMethod("grpc.reflection.v1.ServerReflection", "ServerReflectionInfo");
  if (!info) return absl::InternalError("reflection schema without its service");
  // Shared because the descriptors belong to the pool inside: the returned MethodRef holds this
  // pointer and so keeps its method valid after the function returns.
  auto files = std::make_shared<grpc_conn::ReflectedFiles>();
  absl::Status fetched;
  // Both versions use the same message layout, so one schema serves for both and just the path
  // differs. The older one is tried if the server answers Unimplemented; any other failure is
  // final. A failed round leaves the database empty, as it is filled at the end of a successful
  // fetch.
  for (const char* version : {"v1", "v1alpha"}) {
    grpc_conn::ReflectionStream stream(
        impl_->channel,
        absl::StrCat("/grpc.reflection.", version, ".ServerReflection/ServerReflectionInfo"), deadline);
    fetched = grpc_conn::FetchFiles(stream, *info, service, *files);
    if (fetched.ok() || !stream.Unimplemented()) break;
  }
  if (!fetched.ok()) return fetched;
  // The pool builds files from the database on this first lookup, so null can mean that the
  // service is absent or that its files do not build.
  const google::protobuf::ServiceDescriptor* s = files->pool.FindServiceByName(service);
  if (s == nullptr) return absl::NotFoundError(absl::StrFormat("service %s not found", service));
  const google::protobuf::MethodDescriptor* m = s->FindMethodByName(method);
  if (m == nullptr) {
    return absl::NotFoundError(absl::StrFormat("method %s not found in service %s", method, service));
  }
  return MethodRef{files, m};
}

}  // namespace qv::dialgrpc
