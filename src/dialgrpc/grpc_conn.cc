#include "dialgrpc/grpc_conn.h"

#include <google/protobuf/descriptor.h>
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

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "net/peer_cert.h"

namespace qv::dialgrpc {

namespace grpc_conn {
namespace {

namespace pb = google::protobuf;

std::chrono::system_clock::time_point ToChrono(absl::Time t) { return absl::ToChronoTime(t); }

// The status codes by the names gRPC clients print.
const char* CodeName(grpc::StatusCode code) {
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

std::shared_ptr<grpc::ChannelCredentials> Credentials(const std::optional<TLSOptions>& tls) {
  if (!tls) return grpc::InsecureChannelCredentials();
  if (tls->skip_verify) {
    grpc::experimental::TlsChannelCredentialsOptions o;
    o.set_verify_server_certs(false);
    o.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
    o.set_check_call_host(false);
    return grpc::experimental::TlsCredentials(o);
  }
  grpc::SslCredentialsOptions o;
  o.pem_root_certs = tls->ca_pem;
  if (!tls->cert_pem.empty() && !tls->key_pem.empty()) {
    o.pem_cert_chain = tls->cert_pem;
    o.pem_private_key = tls->key_pem;
  }
  return grpc::SslCredentials(o);
}

}  // namespace
}  // namespace grpc_conn

absl::Status CheckTLSOptions(const TLSOptions& tls) {
  if (tls.skip_verify) return absl::OkStatus();
  BIO* bio = BIO_new_mem_buf(tls.ca_pem.data(), static_cast<int>(tls.ca_pem.size()));
  int certs = 0;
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
  std::string problem;
  if (cert == nullptr) {
    problem = "tls: failed to find any PEM data in certificate input";
  } else if (key == nullptr) {
    problem = "tls: failed to find any PEM data in key input";
  } else if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
             SSL_CTX_check_private_key(ctx) != 1) {
    problem = "tls: private key does not match public key";
  }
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
Connection::~Connection() = default;

absl::StatusOr<std::unique_ptr<Connection>> Connection::Dial(const std::string& server,
                                                             const std::optional<TLSOptions>& tls,
                                                             absl::Time deadline) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto impl = std::make_unique<Impl>();
  impl->channel = grpc::CreateCustomChannel(server, grpc_conn::Credentials(tls), args);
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
  pb::DynamicMessageFactory factory;
  std::unique_ptr<pb::Message> request(factory.GetPrototype(method.method->input_type())->New());
  if (!json_request.empty()) {
    pb::util::Status s = pb::util::JsonStringToMessage(json_request, request.get());
    if (!s.ok()) {
      out.status = absl::InvalidArgumentError(absl::StrCat("invalid message: ", s.message().as_string()));
      return out;
    }
  }
  std::string wire;
  request->SerializeToString(&wire);
  grpc::Slice slice(wire);
  grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer response_buffer;

  grpc::ClientContext ctx;
  ctx.set_deadline(grpc_conn::ToChrono(deadline));
  for (const auto& [k, v] : metadata) ctx.AddMetadata(k, v);
  grpc::GenericStub stub(impl_->channel);
  grpc::CompletionQueue cq;
  const std::string path = absl::StrCat("/", method.method->service()->full_name(), "/",
                                        method.method->name());
  grpc::Status status;
  const absl::Time start = absl::Now();
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> call =
      stub.PrepareUnaryCall(&ctx, path, request_buffer, &cq);
  call->StartCall();
  call->Finish(&response_buffer, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  cq.Next(&tag, &ok);
  out.cost = absl::Now() - start;
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  if (std::shared_ptr<const grpc::AuthContext> auth = ctx.auth_context()) {
    std::vector<grpc::string_ref> pems = auth->FindPropertyValues("x509_pem_cert");
    if (!pems.empty()) {
      out.cert_not_after = net::PemCertNotAfter(std::string_view(pems[0].data(), pems[0].size()));
    }
  }
  if (!status.ok()) {
    out.status = absl::UnavailableError(absl::StrCat(
        "rpc error: code = ", grpc_conn::CodeName(status.error_code()), " desc = ",
        status.error_message()));
    return out;
  }
  std::vector<grpc::Slice> slices;
  std::string answer;
  if (response_buffer.Valid() && response_buffer.Dump(&slices).ok()) {
    for (const grpc::Slice& s : slices) {
      answer.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
  }
  std::unique_ptr<pb::Message> response(factory.GetPrototype(method.method->output_type())->New());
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

}  // namespace qv::dialgrpc
