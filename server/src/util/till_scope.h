#pragma once
// Whether the calling thread is serving the till: a request from this machine's own address, where
// the till connects from. The HTTP server marks the threads that run such a request; shared pools
// keep places that only those threads may take, so that other clients cannot shut the till out.
namespace kelvora::server::util {

bool ServingTill();

// Marks the calling thread for its lifetime; the previous mark comes back at its end.
class TillScope {
  public:
    explicit TillScope(bool till);
    ~TillScope();
    TillScope(const TillScope&) = delete;
    TillScope& operator=(const TillScope&) = delete;

  private:
    bool previous_;
};

}  // namespace kelvora::server::util
