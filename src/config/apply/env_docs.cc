#include "config/apply/env_docs.h"

#include <initializer_list>

namespace qv::config {
namespace {

constexpr char kSince162[] = " [:octicons-tag-24: Version-1.62.0](changelog.md#cl-1.62.0)";

struct Row {
  const char* name;
  const char* type;
  const char* def = "";
  const char* example = "";
  const char* desc = "";
  const char* required = "";
};

// The records live for the whole process, as the tables do.
std::vector<ENVInfo*> Build(std::initializer_list<Row> rows) {
  std::vector<ENVInfo*> infos;
  for (const Row& r : rows) {
    infos.push_back(new ENVInfo{.DocType = "NonInput",
                                .ENVName = r.name,
                                .Type = r.type,
                                .Example = r.example,
                                .Default = r.def,
                                .Required = r.required,
                                .Desc = r.desc});
  }
  return SetENVDoc("", infos);
}

constexpr char kGatewayExample[] = "`https://gateway.example.com?token=<YOUR-WORKSPACE-TOKEN>`";

std::vector<ENVInfo*> envCommon() {
  return Build({
      {"ENV_DISABLE_PROTECT_MODE", "Boolean", "", "", "Disable protect mode"},
      {"ENV_HALVERN", "URL", "", kGatewayExample, "Gateway address to upload data to", "Yes"},
      {"ENV_DEFAULT_ENABLED_INPUTS", "List", "", "cpu,mem,disk", "Default enabled inputs"},
      {"~~ENV_ENABLE_INPUTS~~", "List", "", "", "Same as ENV_DEFAULT_ENABLED_INPUTS(Deprecated)"},
      {"ENV_GLOBAL_HOST_TAGS", "List", "", "tag1=val,tag2=val2", "Global host tags"},
      {"ENV_PIPELINE_DEFAULT_PIPELINE", "Map", "", R"(`{"logging":"abc.p","metric":"xyz.p"}`)",
       "Default scripts per category; takes precedence over the remote setting"},
      {"ENV_PIPELINE_DISABLE_HTTP_REQUEST_FUNC", "Boolean", "", "",
       "Disable the script function http_request"},
      {"ENV_PIPELINE_HTTP_REQUEST_HOST_WHITELIST", "List", "", "",
       "Hosts the script function http_request may call"},
      {"ENV_PIPELINE_HTTP_REQUEST_CIDR_WHITELIST", "List", "", "",
       "Networks the script function http_request may call"},
      {"ENV_PIPELINE_HTTP_REQUEST_DISABLE_INTERNAL_NET", "List", "", "",
       "Keep the script function http_request away from the internal network"},
      {"~~ENV_GLOBAL_TAGS~~", "List", "", "", "Same as ENV_GLOBAL_HOST-TAGS(Deprecated)"},
      {"ENV_K8S_CLUSTER_NODE_NAME", "String", "", "",
       "A prefix put before the node name when several Kubernetes clusters have nodes of the "
       "same name"},
  });
}

std::vector<ENVInfo*> envHalvern() {
  return Build({
      {"ENV_HALVERN_SINKER_HEADER_VERSION", "String", "`-`", "`v2`",
       "Sinker header version; v2 needs a gateway of a matching version"},
      {"ENV_HALVERN_DROP_EXPIRED_PACKAGE_AT", "Duration", "`12h`", "`24h`",
       "Expiry of bodies in the write-ahead queue"},
      {"ENV_HALVERN", "URL", "", kGatewayExample, "Gateway addresses, comma separated", "Yes"},
      {"ENV_HALVERN_TIMEOUT", "Duration", "30s", "", "Timeout of gateway requests"},
      {"ENV_HALVERN_ENABLE_HTTPTRACE", "Boolean", "`true`", "", "Trace gateway HTTP requests"},
      {"ENV_HALVERN_HTTP_PROXY", "URL", "", "", "Proxy of gateway requests"},
      {"ENV_HALVERN_MAX_IDLE_CONNS", "Int", "", "", "Maximum idle connections"},
      {"ENV_HALVERN_IDLE_TIMEOUT", "Duration", "90s", "", "Idle connection timeout"},
      {"ENV_HALVERN_MAX_RETRY_COUNT", "Int", "4", "", "Attempts of a failed upload"},
      {"ENV_HALVERN_RETRY_DELAY", "Duration", "200ms", "",
       "Base delay between attempts; units \"ns\", \"us\" (or \"µs\"), \"ms\", \"s\", \"m\", "
       "\"h\""},
      {"ENV_HALVERN_MAX_RAW_BODY_SIZE", "Int", "1MB", "", "Maximum body size before gzip"},
      {"ENV_HALVERN_CONTENT_ENCODING", "String", "", "",
       "Upload encoding: v1 is line protocol, v2 is protobuf"},
      {"ENV_HALVERN_TLS_INSECURE", "Boolean", "", "", "Skip the gateway's certificate check"},
      {"ENV_HALVERN_NTP_INTERVAL", "String", "", "", "Interval of time synchronisation"},
      {"ENV_HALVERN_NTP_DIFF", "String", "", "", "Clock difference that triggers a correction"},
      {"ENV_HALVERN_DISABLE_NTP", "Boolean", "", "", "Disable time synchronisation"},
      {"ENV_HALVERN_WAL_CAPACITY", "Float", "", "", "Disk capacity of the write-ahead queue, GB"},
      {"ENV_HALVERN_WAL_WORKERS", "Int", "", "",
       "Flush workers; default the limited CPU cores times 8"},
      {"ENV_HALVERN_WAL_MEM_CAPACITY", "Int", "", "",
       "Memory queue length; default the limited CPU cores times 8"},
      {"ENV_HALVERN_WAL_NO_DROP_CATEGORIES", "List", "", "`'L,T,N'`",
       "Category short names whose data is never dropped"},
      {"ENV_HALVERN_WAL_PATH", "String", "", "",
       "Queue directory; default *cache/hv-wal* under the install directory"},
      {"ENV_HALVERN_WAL_FAIL_CACHE_CLEAN_INTERVAL", "Duration", "", "",
       "Retry interval of the fail cache; default `30s`"},
  });
}

std::vector<ENVInfo*> envLog() {
  return Build({
      {"ENV_ACCESS_LOG", "String", "*/var/log/quorvel/access.log*", "",
       "Access log of the HTTP API; stdout writes to the terminal"},
      {"ENV_LOG", "String", "*/var/log/quorvel/log*", "",
       "Log file; stdout writes to the terminal"},
      {"ENV_ERROR_LOG", "String", "*/var/log/quorvel/error.log*", "",
       "Error log file; stdout writes to the terminal"},
      {"ENV_LOG_LEVEL", "String", "info", "", "Log level, info or debug, case-insensitive"},
      {"ENV_DISABLE_LOG_COLOR", "Boolean", "-", "", "Disable log colours"},
      {"ENV_LOG_ROTATE_BACKUP", "Int", "5", "", "Rotated log files kept"},
      {"ENV_LOG_ROTATE_SIZE_MB", "Int", "32", "", "Log rotation size, MB"},
  });
}

std::vector<ENVInfo*> envPprof() {
  return Build({
      {"~~ENV_ENABLE_PPROF~~", "Boolean", "", "",
       "Enable the profiling port (deprecated: on by default)"},
      {"ENV_PPROF_LISTEN", "String", "", "", "Listening address of the profiling service"},
  });
}

std::vector<ENVInfo*> envElect() {
  return Build({
      {"ENV_ENABLE_ELECTION", "Boolean", "-", "", "Any non-empty value turns election on"},
      {"ENV_NAMESPACE", "String", "default", "",
       "Election namespace, such as `qv-namespace-example`"},
      {"ENV_ENABLE_ELECTION_NAMESPACE_TAG", "Boolean", "-", "",
       "Election inputs add the tag election_namespace"},
      {"ENV_GLOBAL_ELECTION_TAGS", "List", "", "tag1=val,tag2=val2", "Global election tags"},
      {"ENV_CLUSTER_NAME_K8S", "String", "default", "",
       "A non-empty value adds the tag cluster_name_k8s to the global election tags"},
      {"ENV_ELECTION_NODE_WHITELIST", "List", "[]", "",
       "Node names allowed to take part in elections"},
  });
}

std::vector<ENVInfo*> envHTTPAPI() {
  return Build({
      {"ENV_DISABLE_404PAGE", "Boolean", "-", "", "Disable the 404 page"},
      {"ENV_HTTP_LISTEN", "String", "localhost:9529", "", "Listening address of the HTTP API"},
      {"ENV_HTTP_LISTEN_SOCKET", "String", "", "`/var/run/quorvel/quorvel.sock`",
       "Unix socket of the HTTP API"},
      {"ENV_HTTP_PUBLIC_APIS", "List", "", "", "API paths open to outside callers"},
      {"ENV_HTTP_TIMEOUT", "Duration", "30s", "", "Request timeout (experimental)"},
      {"ENV_HTTP_IDLE_TIMEOUT", "Duration", "60s", "", "Idle timeout"},
      {"ENV_HTTP_READ_TIMEOUT", "Duration", "30s", "", "Read timeout"},
      {"ENV_HTTP_READ_HEADER_TIMEOUT", "Duration", "30s", "", "Header read timeout"},
      {"ENV_HTTP_WRITE_TIMEOUT", "Duration", "30s", "", "Write timeout"},
      {"ENV_HTTP_ENABLE_TLS", "Boolean", "-", "", "Serve the API over HTTPS"},
      {"ENV_HTTP_TLS_CRT", "String", "-", "", "Certificate file of the API"},
      {"ENV_HTTP_TLS_KEY", "String", "-", "", "Private key file of the API"},
      {"ENV_REQUEST_RATE_LIMIT", "Float", "`100.0`", "", "Requests per second"},
      {"ENV_REQUEST_RATE_LIMIT_TTL", "Duration", "`60s`", "", "Lifetime of a rate limiter"},
      {"ENV_REQUEST_RATE_LIMIT_BURST", "Int", "`500`", "", "Burst of the rate limiter"},
      {"ENV_RUM_ORIGIN_IP_HEADER", "String", "`X-Forwarded-For`", "",
       "Header with the client's real address on /v1/write/rum"},
      {"ENV_RUM_APP_ID_WHITE_LIST", "String", "", "/appid-1,/appid-2", "RUM application ids"},
      {"ENV_HTTP_ALLOWED_CORS_ORIGINS", "List", "-",
       "Origin,Access-Control-Allow-Origin,Access-Control-Allow-Methods", "Allowed CORS origins"},
  });
}

std::vector<ENVInfo*> envConfd() {
  return Build({
      {"ENV_CONFD_BACKEND", "String", "", "`etcdv3`", "Backend of remote configurations"},
      {"ENV_CONFD_BASIC_AUTH", "Boolean", "false", "", "Basic authentication (etcdv3, consul)"},
      {"ENV_CONFD_CLIENT_CA_KEYS", "String", "", "`/opt/ca.crt`", "CA file (etcdv3, consul)"},
      {"ENV_CONFD_CLIENT_CERT", "String", "", "`/opt/client.crt`",
       "Client certificate (etcdv3, consul, redis)"},
      {"ENV_CONFD_CLIENT_KEY", "String", "", "`/opt/client.key`",
       "Client key (etcdv3, consul, redis)"},
      {"ENV_CONFD_BACKEND_NODES", "JSON", "", R"(`["127.0.0.1:2379","127.0.0.1:2380"]`)",
       "Backend addresses host:port; Nacos addresses need http:// or https://"},
      {"ENV_CONFD_USERNAME", "String", "", "", "User name (etcdv3, consul, nacos)"},
      {"ENV_CONFD_PASSWORD", "String", "", "", "Password (etcdv3, consul, nacos, redis)"},
      {"ENV_CONFD_SCHEME", "String", "", "http/https", "Scheme (etcdv3, consul)"},
      {"ENV_CONFD_SEPARATOR", "String", "/", "",
       "Separator replacing / in redis keys, a leading / being dropped"},
      {"ENV_CONFD_ACCESS_KEY", "String", "", "", "Access key (nacos, aws)"},
      {"ENV_CONFD_SECRET_KEY", "String", "", "", "Secret key (nacos, aws)"},
      {"ENV_CONFD_CIRCLE_INTERVAL", "Int", "60", "", "Seconds between checks (nacos, aws)"},
      {"ENV_CONFD_CONFD_NAMESPACE", "String", "", "`6aa36e0f-7c9b-4b41-a6f4-2e5ff6a1b2c3`",
       "Namespace of input configurations (nacos)"},
      {"ENV_CONFD_PIPELINE_NAMESPACE", "String", "", "`d10757e6-2d4c-4b7e-a0d4-6c1c3b0b2a9f`",
       "Namespace of scripts (nacos)"},
      {"ENV_CONFD_REGION", "String", "", "`cn-north-1`", "Region (aws)"},
  });
}

std::vector<ENVInfo*> envGit() {
  return Build({
      {"ENV_GIT_BRANCH", "String", "", "master", "Branch; empty means the remote's default"},
      {"ENV_GIT_INTERVAL", "Duration", "", "1m", "Pull interval"},
      {"ENV_GIT_KEY_PATH", "String", "", "/Users/username/.ssh/id_rsa", "SSH private key file"},
      {"ENV_GIT_KEY_PW", "String", "", "passwd", "Password of the SSH private key"},
      {"ENV_GIT_URL", "URL", "", "http://username:password@github.com/username/repository.git",
       "Repository address"},
  });
}

std::vector<ENVInfo*> envSinker() {
  return Build({
      {"ENV_SINKER_GLOBAL_CUSTOMER_KEYS", "String", "", "", "Sinker keys, comma separated"},
      {"ENV_HALVERN_ENABLE_SINKER", "Boolean", "-", "", "Enable the sinker"},
  });
}

std::vector<ENVInfo*> envIO() {
  static const std::string removed = std::string("Removed") + kSince162;
  return Build({
      {"ENV_AGGREGATOR_ENDPOINTS", "List", "`[]`",
       "`http://a:9529/v1/write?token=t1,http://b:9529/v1/write?token=t2`",
       "Aggregation endpoints"},
      {"ENV_AGGREGATOR_TIMEOUT", "Duration", "`0s`", "`5s`", "Aggregation request timeout"},
      {"ENV_AGGREGATOR_MAX_RAW_BODY_SIZE", "Int", "`0`", "`4294304`",
       "Maximum aggregation body size"},
      {"ENV_AGGREGATOR_USE_LOCAL_CONFIG", "Boolean", "`true`", "`true`",
       "Use local aggregation configurations"},
      {"ENV_AGGREGATOR_LOCAL_CONFIG_DIR", "String", "`/usr/local/quorvel/conf.d/aggr`",
       "`/usr/local/quorvel/conf.d/aggr`", "Directory of local aggregation configurations"},
      {"ENV_AGGREGATOR_LOCAL_METRIC_CONFIG_FILE", "String", "`aggr.toml`", "`aggr.toml`",
       "Local metric aggregation file"},
      {"ENV_AGGREGATOR_LOCAL_TAIL_SAMPLING_CONFIG_FILE", "String", "`tail-sampling.toml`",
       "`tail-sampling.toml`", "Local tail-sampling file"},
      {"ENV_IO_AUTO_TIMESTAMP_CORRECTION", "Boolean", "", "", "Correct point timestamps"},
      {"ENV_IO_FILTERS", "JSON", "", "", "Point filters"},
      {"ENV_IO_FLUSH_INTERVAL", "Duration", "10s", "", "Flush interval of the feed"},
      {"ENV_IO_FEED_CHAN_SIZE", "Int", "1", "", "Feed queue length"},
      {"ENV_IO_FLUSH_WORKERS", "Int", "", "",
       "Flush workers; default the limited CPU cores times 2"},
      {"ENV_IO_MAX_CACHE_COUNT", "Int", "1024", "", "Points cached before a flush"},
      {"~~ENV_IO_ENABLE_CACHE~~", "Boolean", "false", "", removed.c_str()},
      {"~~ENV_IO_CACHE_ALL~~", "Boolean", "false", "", removed.c_str()},
      {"~~ENV_IO_CACHE_MAX_SIZE_GB~~", "Int", "10", "", removed.c_str()},
      {"~~ENV_IO_CACHE_CLEAN_INTERVAL~~", "Duration", "5s", "", removed.c_str()},
  });
}

std::vector<ENVInfo*> envZcx() {
  return Build({{"ENV_ZCX_WEBSOCKET_SERVER", "URL", "", "",
                 "Once the variable is set, the ZCX function is on"}});
}

std::vector<ENVInfo*> envRefta() {
  return Build({
      {"ENV_REFER_TABLE_URL", "String", "", "", "Address of the reference table"},
      {"ENV_REFER_TABLE_PULL_INTERVAL", "String", "5m", "", "Pull interval of the table"},
      {"ENV_REFER_TABLE_USE_SQLITE", "Boolean", "false", "", "Store the table in SQLite"},
      {"ENV_REFER_TABLE_SQLITE_MEM_MODE", "Boolean", "false", "", "Keep SQLite in memory"},
  });
}

std::vector<ENVInfo*> envRecorder() {
  return Build({
      {"ENV_ENABLE_RECORDER", "Boolean", "false", "", "Enable the recorder"},
      {"ENV_RECORDER_PATH", "String", "*[Quorvel install path]/recorder*", "",
       "Recorder directory"},
      {"ENV_RECORDER_ENCODING", "String", "v2", "",
       "Set recorder format. v1 is lineprotocol, v2 is JSON"},
      {"ENV_RECORDER_DURATION", "Duration", "30m", "", "Recording time from the agent's start"},
      {"ENV_RECORDER_INPUTS", "List", "", "cpu,mem,disk",
       "Source names of the monitor's inputs panel"},
      {"ENV_RECORDER_CATEGORIES", "List", "", "metric,logging,object", "Categories recorded"},
  });
}

std::vector<ENVInfo*> envOthers() {
  return Build({
      {"ENV_CLOUD_PROVIDER", "String", "", "`aliyun/aws/tencent/hwcloud/azure`", "Cloud provider"},
      {"ENV_HOSTNAME", "String", "", "", "Host name, such as `qv-your-hostname`"},
      {"ENV_IPDB", "String", "", "", "IP database, iploc or geolite2"},
      {"ENV_ULIMIT", "Int", "", "", "The agent's open-files limit"},
      {"ENV_PIPELINE_OFFLOAD_RECEIVER", "String", "`quorvel-http`", "", "Offload receiver"},
      {"ENV_PIPELINE_OFFLOAD_ADDRESSES", "List", "", "`http://a:9529,http://b:9529`",
       "Offload addresses"},
      {"ENV_PIPELINE_DISABLE_APPEND_RUN_INFO", "Boolean", "`false`", "",
       "Do not append run information of scripts"},
      {"ENV_CRYPTO_AES_KEY", "String", "", "`0123456789abcdef`", "AES key of length 16"},
      {"ENV_CRYPTO_AES_KEY_FILE", "String", "", "`/usr/local/quorvel/enc4mysql`",
       "File holding the AES key"},
      {"ENV_LOGGING_MAX_OPEN_FILES", "Int", "", "`1000`",
       "Log files open at once; -1 means no limit, default 500"},
  });
}

std::vector<ENVInfo*> envRemoteJob() {
  return Build({
      {"ENV_REMOTE_JOB_ENABLE", "Boolean", "false", "`true`", "Enable remote jobs"},
      {"ENV_REMOTE_JOB_ENVS", "String", "false", "`true`", "Used to send generated files to OSS"},
      {"ENV_REMOTE_JOB_INTERVAL", "String", "10s", "10s", "Interval of asking the server for jobs"},
  });
}

}  // namespace

const ENVPages& NonInputDocs() {
  static const ENVPages* pages = new ENVPages{{"doc/quorvel-daemonset-deploy.md",
                                               {
                                                   {"envCommon", envCommon()},
                                                   {"envHalvern", envHalvern()},
                                                   {"envLog", envLog()},
                                                   {"envPprof", envPprof()},
                                                   {"envElect", envElect()},
                                                   {"envHTTPAPI", envHTTPAPI()},
                                                   {"envConfd", envConfd()},
                                                   {"envGit", envGit()},
                                                   {"envSinker", envSinker()},
                                                   {"envIO", envIO()},
                                                   {"envZcx", envZcx()},
                                                   {"envRefta", envRefta()},
                                                   {"envRecorder", envRecorder()},
                                                   {"envOthers", envOthers()},
                                                   {"remote_job", envRemoteJob()},
                                               }}};
  return *pages;
}

}  // namespace qv::config
