#include "base/xid.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

namespace qv::base {
namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuv";

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

uint32_t RandomU32() {
  std::random_device rd;
  return rd();
}

// The host's machine id names the machine; hosts without one (containers)
// fall back to the host name, then to a random value for this process.
std::array<uint8_t, 3> MachineBytes() {
  std::string source = ReadFile("/etc/machine-id");
  if (source.empty()) source = ReadFile("/var/lib/dbus/machine-id");
  if (source.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0) source = host;
  }
  const uint32_t h = source.empty() ? RandomU32() : Crc32(source);
  return {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
}

// Processes in different containers may share a pid; their cpuset paths tell
// them apart.
uint16_t PidBits() {
  uint32_t pid = static_cast<uint32_t>(getpid());
  const std::string cpuset = ReadFile("/proc/self/cpuset");
  if (cpuset.size() > 1) pid ^= Crc32(cpuset);
  return static_cast<uint16_t>(pid);
}

struct Generator {
  std::array<uint8_t, 3> machine = MachineBytes();
  uint16_t pid = PidBits();
  std::atomic<uint32_t> counter{RandomU32()};
};

Generator& TheGenerator() {
  static Generator g;
  return g;
}

}  // namespace

RawXID NewRawXID(uint32_t unix_seconds) {
  Generator& g = TheGenerator();
  const uint32_t n = g.counter.fetch_add(1, std::memory_order_relaxed);
  return {static_cast<uint8_t>(unix_seconds >> 24),
          static_cast<uint8_t>(unix_seconds >> 16),
          static_cast<uint8_t>(unix_seconds >> 8),
          static_cast<uint8_t>(unix_seconds),
          g.machine[0],
          g.machine[1],
          g.machine[2],
          static_cast<uint8_t>(g.pid >> 8),
          static_cast<uint8_t>(g.pid),
          static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

std::string EncodeXID(const RawXID& id) {
  // 96 bits make 19 full groups of 5 and one last bit, padded with zeros.
  std::string out;
  out.reserve(20);
  uint32_t bits = 0;
  int held = 0;
  for (uint8_t byte : id) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      out.push_back(kAlphabet[(bits >> held) & 31]);
    }
  }
  if (held > 0) out.push_back(kAlphabet[(bits << (5 - held)) & 31]);
  return out;
}

std::string XID(std::string_view prefix) {
  std::string out(prefix);
  out += EncodeXID(NewRawXID(static_cast<uint32_t>(std::time(nullptr))));
  return out;
}

}  // namespace qv::base
