#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tomllib_oracle.h"

namespace qv::config {
namespace {

// Every default of the main file, as Python's TOML reader must see it in the
// rendering of DefaultConfig.
const char kDefaults[] = R"json({
  "default_enabled_inputs": [], "interval": "0s", "enable_pprof": true,
  "pprof_listen": "localhost:6060", "protect_mode": true, "ulimit": 64000,
  "quorvel_user": "root",
  "point_pool": {"enable": false, "reserved_capacity": 4096},
  "zcx": {"enable": false, "websocket_server": "ws://localhost:8000/ws"},
  "pipeline": {"ipdb_type": "iploc", "remote_pull_interval": "1m", "refer_table_url": "",
    "refer_table_pull_interval": "5m", "use_sqlite": false, "sqlite_mem_mode": false,
    "offload": {"receiver": "quorvel-http", "addresses": []}, "default_pipeline": {},
    "disable_http_request_func": false, "http_request_disable_internal_net": false,
    "disable_append_run_info": false},
  "logging": {"log": "/var/log/quorvel/log", "error_log": "/var/log/quorvel/error.log",
    "access_log": "/var/log/quorvel/access.log", "level": "info", "disable_color": false,
    "rotate": 32, "rotate_backups": 5},
  "http_api": {"rum_origin_ip_header": "X-Forwarded-For", "listen_socket": "",
    "listen": "localhost:9529", "disable_404page": false, "rum_app_id_white_list": [],
    "public_apis": [], "request_rate_limit": 100.0, "request_rate_limit_ttl": "1m0s",
    "request_rate_limit_burst": 500, "http_idle_timeout": "1m0s", "http_read_timeout": "30s",
    "http_read_head_timeout": "30s", "http_write_timeout": "30s",
    "tls": {"cert": "", "privkey": ""}, "disable_whitelist": false, "allowed_cors_origins": []},
  "apm_inject": {"instrumentation_enabled": ""},
  "recorder": {"enabled": false, "path": "", "encoding": "v2", "duration": "30m0s",
    "inputs": [], "categories": []},
  "io": {"feed_chan_size": 1, "global_blocking": false, "max_cache_count": 1000,
    "flush_interval": "10s", "flush_workers": 0, "auto_timestamp_correction": true},
  "halvern": {"urls": [], "timeout_v2": "30s", "max_retry_count": 1, "retry_delay": "1s",
    "http_proxy": "", "max_idle_conns_per_host": 0, "max_idle_conns": 0,
    "max_raw_body_size": 1048576, "content_encoding": "v2", "idle_timeout": "1m30s",
    "drop_expired_package_at": "12h0m0s", "gzip": true, "enable_httptrace": true,
    "enable_sinker": false, "tls_insecure": false, "sinker_header_version": "",
    "global_customer_keys": [],
    "wal": {"max_capacity_gb": 2.0, "path": "/usr/local/quorvel/cache/hv-wal", "no_pos": false,
      "pos_dump_at": 100, "pos_dump_interval": "100ms", "fail_cache_clean_interval": "30s",
      "no_drop_categories": [], "workers": 0, "mem_cap": 0},
    "ntp": {"enable": true, "interval": "5m0s", "diff": "30s"}},
  "aggregator": {"endpoints": [], "timeout": "0s", "max_raw_body_size": 0,
    "use_local_config": true, "local_config_dir": "/usr/local/quorvel/conf.d/aggr",
    "local_metric_config_file": "aggr.toml",
    "local_tail_sampling_config_file": "tail-sampling.toml"},
  "global_host_tags": {},
  "environments": {"ENV_HOSTNAME": ""},
  "resource_limit": {"path": "/quorvel", "cpu_cores": 2.0, "mem_max_mb": 4096, "enable": true},
  "election": {"enable": false, "node_whitelist": [], "enable_namespace_tag": false,
    "namespace": "default", "tags": {}},
  "git_repos": {"pull_interval": "1m", "repo": [{"enable": false, "url": "",
    "ssh_private_key_path": "", "ssh_private_key_password": "", "branch": "master"}]},
  "remote_job": {"enable": false, "envs": ["OSS_BUCKET_HOST=host", "OSS_ACCESS_KEY_ID=key",
    "OSS_ACCESS_KEY_SECRET=secret", "OSS_BUCKET_NAME=bucket"], "interval": "30s",
    "java_home": ""}
})json";

TEST(DefaultConfigTest, TomllibReadsEveryDefault) {
  if (!TomllibAvailable()) GTEST_SKIP() << "python3 with tomllib is not installed";
  TomllibResult r = ParseWithTomllib(RenderTOML(DefaultConfig()));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.doc, nlohmann::json::parse(kDefaults)) << r.doc.dump(2);
}

TEST(DefaultConfigTest, TextLayout) {
  const std::string text = RenderTOML(DefaultConfig());
  const std::string top = text.substr(0, text.find("\n["));
  EXPECT_NE(("\n" + top).find("\ninterval = \"0s\"\n"), std::string::npos) << top;

  for (const char* want : {
           "\n\n[global_host_tags]\n\n[environments]\n  ENV_HOSTNAME = \"\"\n",
           "\n[http_api]\n  rum_origin_ip_header = ",
           "\n  allowed_cors_origins = []\n  [http_api.tls]\n    cert = \"\"\n    privkey = \"\"\n",
           "\n  request_rate_limit = 100.0\n",
           "\n  cpu_cores = 2.0\n",
           "\n  namespace = \"default\"\n  [election.tags]\n",
           "\n  pull_interval = \"1m\"\n\n  [[git_repos.repo]]\n    enable = false\n",
           "\n    branch = \"master\"\n",
           "\n[remote_job]\n  enable = false\n",
           "\n  global_customer_keys = []\n  [halvern.wal]\n    max_capacity_gb = 2.0\n",
           "\n    mem_cap = 0\n  [halvern.ntp]\n    enable = true\n",
           "\n  max_idle_conns_per_host = 0\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << "missing: " << want;
  }
  for (const char* absent : {"[crypto]", "black_lists", "white_lists", "confds", "[tracer]",
                             "[cgroup]", "global_tags ", "ipdb_attr", "filters", "log_rotate",
                             "http_request_host_whitelist", "max_dynamic_cache_count", "cpu_max"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << "unexpected: " << absent;
  }
}

TEST(DefaultConfigTest, HalvernLeavesOutEmptyLegacyKeys) {
  Config c = DefaultConfig();
  c.Halvern->WAL.Path.clear();
  const std::string text = RenderTOML(c);
  size_t begin = text.find("\n[halvern]\n");
  ASSERT_NE(begin, std::string::npos);
  const std::string section = text.substr(begin, text.find("\n\n[", begin + 1) - begin);
  for (const char* key : {"timeout", "host", "scheme", "token", "url", "path"}) {
    EXPECT_EQ(section.find(std::string("  ") + key + " = "), std::string::npos) << key;
  }
  c.Halvern->DeprecatedURL = "https://old";
  EXPECT_NE(RenderTOML(c).find("\n  url = \"https://old\"\n"), std::string::npos);
}

TEST(DefaultConfigTest, OptionalSectionsAppearOnceSet) {
  Config c = DefaultConfig();
  c.Crypto->AESKeyFile = "/etc/key";
  c.Confds.emplace(1);
  c.Confds->front().Role = "admin";
  c.BlackList = std::vector<inputHostList>{{.Hosts = StringList{"h1"}, .Inputs = StringList{}}};
  c.Tracer.emplace();
  c.ResourceLimitOptionsDeprecated.emplace();
  const std::string text = RenderTOML(c);
  EXPECT_NE(text.find("\n[crypto]\n  aes_key = \"\"\n  aes_key_file = \"/etc/key\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n[[confds]]\n  enable = false\n"), std::string::npos);
  EXPECT_NE(text.find("\n  Role = \"admin\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n[[black_lists]]\n  hosts = [\"h1\"]\n  inputs = []\n"),
            std::string::npos);
  // Present but with every key empty: left out.
  EXPECT_EQ(text.find("[tracer]"), std::string::npos);
  EXPECT_EQ(text.find("[cgroup]"), std::string::npos);
  c.Tracer->Service = "agent";
  EXPECT_NE(RenderTOML(c).find("\n[tracer]\n  host = \"\"\n  port = \"\"\n  service = \"agent\""),
            std::string::npos);
}

}  // namespace
}  // namespace qv::config
