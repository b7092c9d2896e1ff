#include "config/main_conf_sample.h"

namespace qv::config {
namespace {

// The one "%s" is the documentation domain of the example gateway URL.
constexpr std::string_view kSample = R"toml(################################################
# Quorvel main configuration file
#
# Lines that start with "#" are comments. Durations are texts such as
# "10s", "1m0s" or "1h30m"; sizes name their unit in the key.
################################################

# Inputs that run without a configuration file of their own. An entry
# "-name" disables that input.
default_enabled_inputs = [
  "cpu",
  "disk",
  "diskio",
  "host_processes",
  "hostobject",
  "mem",
  "net",
  "swap",
  "system",
]

# Serve the run-time profiling endpoint (on the loopback address only).
enable_pprof = true
pprof_listen = "localhost:6060"

# Clamp risky settings: the upload body is at least 102400 bytes, input
# intervals stay within their ranges.
protect_mode = true

# Open-files limit set when the agent starts.
ulimit = 64000

# The user the agent runs as (for audit).
quorvel_user = "root"

################################################
# Point pool
################################################
[point_pool]
  enable = false
  reserved_capacity = 4096

################################################
# Remote-control application
################################################
[zcx]
  enable = false
  websocket_server = "ws://localhost:8000/ws"

################################################
# Scripts
################################################
[pipeline]
  ipdb_type = "iploc"

  # How often remote scripts are pulled.
  remote_pull_interval = "1m"

  # Reference table: an HTTP(S) address and how often it is pulled; keep
  # it in SQLite (optionally in memory) instead of plain memory.
  refer_table_url = ""
  refer_table_pull_interval = "5m"
  use_sqlite = false
  sqlite_mem_mode = false

  # Hosts and address ranges the scripts' HTTP request function may reach.
  #http_request_host_whitelist = []
  #http_request_cidr_whiltelist = []

  # Deprecated; not read.
  disable_append_run_info = false

  # Hand points to another processor.
  [pipeline.offload]
    receiver = "quorvel-http"
    addresses = [
      # "http://<ip>:<port>"
    ]

  # Default script per data category, e.g.
  #   logging = "default.p"
  [pipeline.default_pipeline]

################################################
# The agent's own logs
################################################
[logging]
  # "stdout" or "" logs to the console.
  log = "/var/log/quorvel/log"
  error_log = "/var/log/quorvel/error.log"
  access_log = "/var/log/quorvel/access.log"

  # debug, info, warn, error (any case).
  level = "info"
  disable_color = false

  # Rotation size in MB, and rotated files kept.
  rotate = 32
  rotate_backups = 5

################################################
# HTTP API
################################################
[http_api]
  rum_origin_ip_header = "X-Forwarded-For"
  listen = "localhost:9529"
  #listen_socket = "/var/run/quorvel/quorvel.sock"
  disable_404page = false

  # RUM application ids accepted; empty accepts all.
  rum_app_id_white_list = []

  # API paths open to non-local clients; empty opens the write paths.
  public_apis = []

  # Requests per second, the limiter's time-to-live and burst.
  request_rate_limit = 100.0
  request_rate_limit_ttl = "1m0s"
  request_rate_limit_burst = 500

  http_idle_timeout = "1m0s"
  http_read_timeout = "30s"
  http_read_head_timeout = "30s"
  http_write_timeout = "30s"

  # Origins allowed by CORS; empty allows all.
  allowed_cors_origins = []

  # HTTPS is on when both name existing files.
  #[http_api.tls]
  #  cert = "/path/to/your/cert.pem"
  #  privkey = "/path/to/your/privkey.pem"

################################################
# Point recorder
################################################
[recorder]
  enabled = false
  #path = "/usr/local/quorvel/recorder"

  # "v2" is protobuf-JSON.
  encoding = "v2"

  # How long after start-up to record.
  duration = "30m0s"

  # Record only these inputs and categories; empty records all.
  inputs = []
  category = []

################################################
# Data feed
################################################
[io]
  # Capacity of each per-category feed queue.
  feed_chan_size = 1

  # Points of a category cached before they are uploaded, and the longest
  # time they wait.
  max_cache_count = 1000
  flush_interval = "10s"

  # Workers of the feed output; 0 means twice the CPU cores.
  flush_workers = 0

  # Deprecated; not read.
  global_blocking = false

  auto_timestamp_correction = true

  # Point filters per category, each a condition of the filter language:
  #[io.filters]
  #  logging = [
  #    "{ source = 'nginx' and status = 'debug' }",
  #  ]

################################################
# Gateway
################################################
[halvern]
  # Gateway URLs, each with the workspace token in its query, e.g.
  #   "https://openway.%s?token=<your-token>"
  urls = []

  # Time-out of every gateway request.
  timeout_v2 = "30s"

  # Attempts of a failing request (1 to 10), and the pause between two.
  max_retry_count = 1
  retry_delay = "1s"

  # Proxy for all gateway requests, e.g. "http://127.0.0.1:9530".
  http_proxy = ""

  max_idle_conns_per_host = 0
  max_idle_conns = 0

  # Largest request body in bytes before compression.
  max_raw_body_size = 1048576

  # "v1" line protocol, "v2" protobuf.
  content_encoding = "v2"

  idle_timeout = "1m30s"

  # Queued bodies older than this are dropped.
  drop_expired_package_at = "12h0m0s"

  gzip = true
  enable_httptrace = true

  # Group points by their global tag values, one request per group.
  enable_sinker = false
  sinker_header_version = ""
  global_customer_keys = []

  # Do not verify the gateway's TLS certificate.
  tls_insecure = false

  # Time synchronisation with the gateway.
  [halvern.ntp]
    enable = true
    interval = "5m0s"
    diff = "30s"

  # Write-ahead queues.
  [halvern.wal]
    # Disk capacity of each category's queue, in GB.
    max_capacity_gb = 2.0
    path = "/usr/local/quorvel/cache/hv-wal"
    no_pos = false
    pos_dump_at = 100
    pos_dump_interval = "100ms"
    fail_cache_clean_interval = "30s"

    # Category aliases ("L", "T", "M" ...) whose writers wait instead of
    # dropping when the disk cache is full.
    no_drop_categories = []

    # Flush workers and memory queue capacity; mem_cap -1 switches the
    # memory queues off.
    workers = 0
    mem_cap = 0

################################################
# Metric aggregation and tail sampling
################################################
[aggregator]
  use_local_config = true
  local_config_dir = "/usr/local/quorvel/conf.d/aggr"
  local_metric_config_file = "aggr.toml"
  local_tail_sampling_config_file = "tail-sampling.toml"

################################################
# Tags added to every point
################################################
[global_host_tags]
  ip = "$quorvel_ip"
  host = "$quorvel_hostname"

[environments]
  ENV_HOSTNAME = ""  # the host name to use instead of the system's

################################################
# CPU and memory limits
################################################
[resource_limit]
  path = "/quorvel"
  cpu_cores = 2.0
  mem_max_mb = 4096
  enable = true

################################################
# Leader election
################################################
[election]
  enable = false
  namespace = "default"
  enable_namespace_tag = false

  # Hosts allowed to be elected; empty allows all.
  node_whitelist = []

  # Tags added to remotely collected points instead of the host tags.
  [election.tags]
    #  project = "my-project"

################################################
# Input configurations pulled from git
################################################
[git_repos]
  pull_interval = "1m"

  [[git_repos.repo]]
    enable = false
    # HTTP(S), git or ssh address
    url = ""
    # for the git and ssh forms
    ssh_private_key_path = ""
    ssh_private_key_password = ""
    branch = "master"

################################################
# Key of encrypted values in input configurations
################################################
[crypto]
  aes_key = ""
  aes_Key_file = ""

################################################
# Remote jobs
################################################
[remote_job]
  enable = false
  envs = [
    "OSS_BUCKET_HOST=host",
    "OSS_ACCESS_KEY_ID=key",
    "OSS_ACCESS_KEY_SECRET=secret",
    "OSS_BUCKET_NAME=bucket",
  ]
  interval = "30s"
  java_home = ""
)toml";

}  // namespace

std::string MainConfSample(std::string_view doc_domain) {
  size_t at = kSample.find("%s");
  std::string out(kSample.substr(0, at));
  out.append(doc_domain);
  out.append(kSample.substr(at + 2));
  return out;
}

}  // namespace qv::config
