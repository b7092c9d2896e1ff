#pragma once
// A byte stream behind one type, for Beast's HTTP operations: each of them is
// then compiled once for plain TCP and TLS alike, not once per stream. A read
// or a write costs one virtual call and one small heap block that holds the
// waiting handler; the buffers handed down are the first kMaxBuffers of the
// caller's that hold bytes, which is all a socket takes in one call anyway (a
// write may write less than asked, and the caller's operation goes on with
// the rest). Empty buffers are left out: Beast's TLS stream writes nothing
// for a sequence whose first buffer is empty and whose next one is large,
// and a write of nothing ends Asio's write of a whole sequence as if it
// were done.
// A stream that needs more of its stream below (a websocket's teardown)
// derives from ByteStream and names itself as ByteStreamOver's base.
// Includes Asio: for .cc files only.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv::net {

class ByteStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  static constexpr size_t kMaxBuffers = 64;

  explicit ByteStream(executor_type executor) : executor_(executor) {}
  virtual ~ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  executor_type get_executor() const { return executor_; }

  // One read or write at a time, as on any stream.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    ReadSome(Gather(buffers, read_buffers_), Hold(std::forward<Handler>(handler)));
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    WriteSome(Gather(buffers, write_buffers_), Hold(std::forward<Handler>(handler)));
  }

 protected:
  // A run of buffers kept in the stream, as Asio's buffer sequence.
  template <class Buffer>
  struct BufferRun {
    using value_type = Buffer;
    using const_iterator = const Buffer*;
    const Buffer* first;
    const Buffer* last;
    const Buffer* begin() const { return first; }
    const Buffer* end() const { return last; }
  };

  // The handler of the read or write under way.
  class Pending {
   public:
    virtual ~Pending() = default;
    virtual void Complete(boost::system::error_code ec, size_t n) = 0;
  };
  using PendingPtr = std::unique_ptr<Pending>;

  virtual void ReadSome(BufferRun<boost::asio::mutable_buffer> buffers, PendingPtr done) = 0;
  virtual void WriteSome(BufferRun<boost::asio::const_buffer> buffers, PendingPtr done) = 0;

  // Keeps a handler of (error_code, size_t) or of (error_code) alone.
  template <class Handler>
  static PendingPtr Hold(Handler&& handler) {
    using H = std::decay_t<Handler>;
    return std::make_unique<PendingHandler<H>>(H(std::forward<Handler>(handler)));
  }

 private:
  template <class Handler>
  class PendingHandler final : public Pending {
   public:
    explicit PendingHandler(Handler&& h) : handler_(std::move(h)) {}
    void Complete(boost::system::error_code ec, size_t n) override {
      Handler h(std::move(handler_));
      if constexpr (std::is_invocable_v<Handler&, boost::system::error_code, size_t>) {
        h(ec, n);
      } else {
        h(ec);
      }
    }

   private:
    Handler handler_;
  };

  template <class Buffers, class Buffer>
  static BufferRun<Buffer> Gather(const Buffers& buffers,
                                  std::array<Buffer, kMaxBuffers>& into) {
    size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && n < kMaxBuffers; ++it) {
      const Buffer buffer(*it);
      if (buffer.size() != 0) into[n++] = buffer;
    }
    return {into.data(), into.data() + n};
  }

  executor_type executor_;
  std::array<boost::asio::mutable_buffer, kMaxBuffers> read_buffers_;
  std::array<boost::asio::const_buffer, kMaxBuffers> write_buffers_;
};

// The stream over one concrete `Stream`, which outlives it.
template <class Stream, class Base = ByteStream>
class ByteStreamOver : public Base {
 public:
  explicit ByteStreamOver(Stream& stream) : Base(stream.get_executor()), stream_(stream) {}

 protected:
  using PendingPtr = ByteStream::PendingPtr;
  template <class Buffer>
  using BufferRun = ByteStream::BufferRun<Buffer>;

  Stream& stream() { return stream_; }

  // Hands the outcome of an operation on the stream below to the waiting
  // handler.
  struct Resume {
    PendingPtr done;
    void operator()(boost::system::error_code ec, size_t n = 0) { done->Complete(ec, n); }
  };

 private:
  void ReadSome(BufferRun<boost::asio::mutable_buffer> buffers, PendingPtr done) override {
    stream_.async_read_some(buffers, Resume{std::move(done)});
  }
  void WriteSome(BufferRun<boost::asio::const_buffer> buffers, PendingPtr done) override {
    stream_.async_write_some(buffers, Resume{std::move(done)});
  }

  Stream& stream_;
};

}  // namespace qv::net
