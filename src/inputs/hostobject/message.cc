/*
 * Encodes a HostObjectMessage as JSON text by passing one JsonWriter by reference through a helper
 * for each kind of record. ToJSON opens the outer object, lets WriteHost and WriteConfig fill in
 * their parts, and closes it. The order of the calls is the order of the output, so moving a line
 * changes the message. Each key must be followed by exactly one value, which is why absent records
 * write an explicit null.
 */
#include "inputs/hostobject/message.h"

#include "base/json_writer.h"

namespace qv::inputs::hostobject {
namespace {

using base::JsonWriter;

// A list whose empty form is null, as Go writes a nil slice.
template <typename T, typename WriteOne>
void WriteList(JsonWriter& w, const std::vector<T>& list, WriteOne&& write_one) {
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  // `write_one` must write exactly one value per item; the array brackets are handled here.
  for (const T& item : list) write_one(w, item);
  w.EndArray();
}

void WriteTexts(JsonWriter& w, const std::vector<std::string>& texts) {
  WriteList(w, texts, [](JsonWriter& w, const std::string& s) { w.String(s); });
}

void WriteMeta(JsonWriter& w, const HostMetaInfo& m) {
  w.BeginObject();
  w.Key("host_name").String(m.HostName);
  w.Key("boot_time").Uint(m.BootTime);
  w.Key("os").String(m.OS);
  w.Key("platform").String(m.Platform);
  w.Key("platform_family").String(m.PlatformFamily);
  w.Key("platform_version").String(m.PlatformVersion);
  w.Key("kernel_release").String(m.KernelRelease);
  w.Key("arch").String(m.Arch);
  w.EndObject();
}

void WriteCPU(JsonWriter& w, const CPUInfo& c) {
  w.BeginObject();
  w.Key("vendor_id").String(c.VendorID);
  w.Key("module_name").String(c.ModuleName);
  w.Key("cores").Int(c.Cores);
  w.Key("mhz").Double(c.Mhz);
  w.Key("cache_size").Int(c.CacheSize);
  w.EndObject();
}

void WriteNet(JsonWriter& w, const NetInfo& n) {
  w.BeginObject();
  w.Key("mtu").Int(n.MTU);
  w.Key("name").String(n.Name);
  w.Key("mac").String(n.Mac);
  // The key is written on its own because WriteTexts supplies the value; an interface without
  // flags gives "flags":null.
  w.Key("flags");
  WriteTexts(w, n.Flags);
  w.Key("ip4").String(n.IP4);
  w.Key("ip6").String(n.IP6);
  w.Key("ip4_all");
  WriteTexts(w, n.IP4All);
  w.Key("ip6_all");
  WriteTexts(w, n.IP6All);
  w.EndObject();
}

// The order follows the declaration of DiskInfo, which is why free comes after the inode figures.
void WriteDisk(JsonWriter& w, const DiskInfo& d) {
  w.BeginObject();
  w.Key("device").String(d.Device);
  w.Key("total").Uint(d.Total);
  w.Key("used").Uint(d.Used);
  w.Key("used_percent").Double(d.UsedPercent);
  w.Key("inodes_total").Uint(d.InodesTotal);
  w.Key("inodes_used").Uint(d.InodesUsed);
  w.Key("inodes_free").Uint(d.InodesFree);
  w.Key("inodes_used_percent").Double(d.InodesUsedPercent);
  w.Key("free").Uint(d.Free);
  w.Key("fstype").String(d.Fstype);
  w.Key("mountpoint").String(d.Mountpoint);
  w.EndObject();
}

void WriteConntrack(JsonWriter& w, const ConntrackInfo& c) {
  w.BeginObject();
  w.Key("entries").Int(c.Current);
  w.Key("entries_limit").Int(c.Limit);
  w.Key("stat_found").Int(c.Found);
  w.Key("stat_invalid").Int(c.Invalid);
  w.Key("stat_ignore").Int(c.Ignore);
  w.Key("stat_insert").Int(c.Insert);
  w.Key("stat_insert_failed").Int(c.InsertFailed);
  w.Key("stat_drop").Int(c.Drop);
  w.Key("stat_early_drop").Int(c.EarlyDrop);
  w.Key("stat_search_restart").Int(c.SearchRestart);
  w.EndObject();
}

void WriteFileFd(JsonWriter& w, const FileFdInfo& f) {
  w.BeginObject();
  w.Key("allocated").Int(f.Allocated);
  w.Key("maximum").Int(f.Maximum);
  w.Key("maximum_mega").Double(f.MaximumMega);
  w.EndObject();
}

void WriteHost(JsonWriter& w, const HostInfo& h) {
  w.BeginObject();
  w.Key("meta");
  // The conditional operator needs both arms to be void once one of them is, and WriteMeta returns
  // nothing, so the result of Null() is cast away. The filefd and election lines do the same.
  h.Meta ? WriteMeta(w, *h.Meta) : void(w.Null());
  w.Key("cpu");
  WriteList(w, h.CPU, WriteCPU);
  w.Key("mem");
  if (h.Mem) {
    w.BeginObject();
    w.Key("memory_total").Uint(h.Mem->MemoryTotal);
    w.Key("swap_total").Uint(h.Mem->SwapTotal);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("net");
  WriteList(w, h.Net, WriteNet);
  w.Key("disk");
  WriteList(w, h.Disk, WriteDisk);
  w.Key("conntrack");
  // Conntrack is not optional in HostInfo, so this key holds an object even when no statistics
  // were gathered.
  WriteConntrack(w, h.Conntrack);
  w.Key("filefd");
  h.FileFd ? WriteFileFd(w, *h.FileFd) : void(w.Null());
  w.Key("election");
  // ToJson already returns encoded text, so it goes in raw; String would quote and escape it a
  // second time.
  h.Election ? void(w.Raw(h.Election->ToJson())) : void(w.Null());
  w.Key("config_file");
  // File contents are written as plain JSON strings, even where a file itself holds JSON.
  w.SortedObject(h.ConfigFile, [](JsonWriter& w, const std::string& text) { w.String(text); });
  w.EndObject();
}

void WriteConfig(JsonWriter& w, const HostConfig& c) {
  w.BeginObject();
  w.Key("ip").String(c.IP);
  w.Key("zcx_config");
  if (c.ZCXConfig) {
    w.BeginObject();
    w.Key("enable").Bool(c.ZCXConfig->Enable);
    w.Key("websocket_server").String(c.ZCXConfig->WebsocketServer);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("http_listen").String(c.HTTPListen);
  w.EndObject();
}

}  // namespace

absl::StatusOr<std::string> HostObjectMessage::ToJSON() const {
  JsonWriter w;
  w.BeginObject();
  w.Key("host");
  WriteHost(w, Host);
  // Unlike the lists in WriteHost, an empty collector list drops its key altogether, so "config"
  // directly follows "host".
  if (!Collectors.empty()) {
    w.Key("collectors").BeginArray();
    for (const feed::CollectorStatus& c : Collectors) w.Raw(c.ToJSON());
    w.EndArray();
  }
  w.Key("config");
  WriteConfig(w, Config);
  w.EndObject();
  // The helpers return no status, so this is the one place where a failure comes out, for example
  // a Mhz value that is NaN.
  return w.Finish();
}

}  // namespace qv::inputs::hostobject
