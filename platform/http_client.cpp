/*
 * Performs a blocking HTTP GET by driving libcurl's multi interface on the caller's thread. open()
 * takes a curl session from a process-wide pool, configures it and runs pump() until the head is
 * in; read() hands out buffered body bytes and pumps again only when none are left. The curl
 * callbacks fill the shared state in Impl: headers, buffer and the time of the last bytes.
 * disconnect() sets a flag and wakes the poll from another thread. The session goes back at the
 * end of the body or when the client is destroyed.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/tls_socket.h"

namespace qxn::platform {
namespace {

using Steady = std::chrono::steady_clock;

// Body bytes held for the reader before the transfer pauses, so a slow reader never buffers a whole body twice.
constexpr size_t BUFFER_LIMIT = 256 * 1024;
constexpr size_t IDLE_SESSIONS = 8;

void globalInit() {
  static std::once_flag once;
  static bool ok = false;
  // The outcome is remembered, so after a failed initialisation later calls throw as well, without
  // trying again.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ok) throw HttpError("curl_global_init that bai");
}

// A multi handle and its easy handle, kept between requests: the multi handle holds the open connections and the
// loaded trust store, so the next request to the same mirror skips the connect and the store's parse.
struct Session {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The mutex guards only the list; a session taken out belongs to one request until it is given
// back.
struct Pool {
  std::mutex mutex;
  std::vector<Session> idle;
};

Pool& pool() {
  static auto* p = new Pool;  // sessions may be handed back while the process exits
  return *p;
}

void destroy(Session s) {
  if (s.easy) curl_easy_cleanup(s.easy);
  if (s.multi) curl_multi_cleanup(s.multi);
}

Session acquire() {
  {
    std::lock_guard lock(pool().mutex);
    if (!pool().idle.empty()) {
      // Newest first: its connections have been idle the shortest and are the likeliest to be
      // still open.
      Session s = pool().idle.back();
      pool().idle.pop_back();
      return s;
    }
  }
  globalInit();
  Session s{curl_multi_init(), curl_easy_init()};
  if (!s.multi || !s.easy) {
    destroy(s);
    throw HttpError("khong tao duoc phien curl");
  }
  return s;
}

void giveBack(Session s) {
  {
    std::lock_guard lock(pool().mutex);
    if (pool().idle.size() < IDLE_SESSIONS) {
      pool().idle.push_back(s);
      return;
    }
  }
  destroy(s);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // curl passes header lines with their line ending, which is cut here too, so the blank line
  // closing a head becomes empty.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

struct HttpClient::Impl {
  std::string url;
  int connectMs = 0, readMs = 0;
  curl_slist* headers = nullptr;

  std::mutex sessionMutex;  // disconnect() wakes the multi handle only while this request holds it
  std::optional<Session> session;
  std::atomic<bool> cut{false};

  // Below: only the thread driving the request touches these (the callbacks run inside its perform).
  bool opened = false, headDone = false, finished = false, connected = false, paused = false;
  std::string failure;  // the error that ended the request, repeated by later calls
  CURLcode result = CURLE_OK;
  int status = 0;
  int64_t length = -1;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  std::string buffer;
  size_t bufferPos = 0;
  Steady::time_point lastBytes;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Impl() {
    // The easy handle refers to the header list until release() resets it, so the list is freed
    // afterwards.
    release();
    if (headers) curl_slist_free_all(headers);
  }

  void release() {
    std::optional<Session> s;
    {
      std::lock_guard lock(sessionMutex);
      // Taken out under the lock, so a disconnect() arriving later finds no session and cannot
      // wake a handle that already serves another request.
      s.swap(session);
    }
    if (!s) return;
    // a transfer removed before its end closes its connection; a finished one leaves it for the next request
    curl_multi_remove_handle(s->multi, s->easy);
    // The options point into this Impl and must not stay set on a handle that goes back to the
    // pool.
    curl_easy_reset(s->easy);
    giveBack(*s);
  }

  [[noreturn]] void fail(const std::string& text, bool timeout = false) {
    failure = text;
    if (timeout) throw HttpTimeoutError(text);
    throw HttpError(text);
  }

  [[noreturn]] void failWith(CURLcode code) {
    std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
    fail(text + " (" + url + ")", code == CURLE_OPERATION_TIMEDOUT);
  }

  void checkUsable() {
    if (cut) fail("da ngat ket noi " + url);
    if (!failure.empty()) throw HttpError(failure);
  }

  // Runs the transfer until `done` holds or it ends.
  void pump(const std::function<bool()>& done) {
    CURLM* multi = session->multi;
    for (;;) {
      // A disconnect() made before the session was stored had nothing to wake, so the flag is
      // tested before the first step as well.
      if (cut) fail("da ngat ket noi " + url);
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) fail(std::string("curl: ") + curl_multi_strerror(mc));
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          finished = true;
          result = m->data.result;
        }
      }
      if (cut) fail("da ngat ket noi " + url);
      // Tested before the transfer's result, so bytes that came in together with an error still
      // reach the reader; read() reports the error once they are used up.
      if (done()) return;
      if (finished) {
        if (result != CURLE_OK) failWith(result);
        return;
      }
      // The poll sleeps at most a second, and less when the read time-out is nearer: with readMs =
      // 300 and 200 ms idle it waits 100 ms. Until a connection exists, the read time-out does not
      // run.
      int wait = 1000;
      if (connected && readMs > 0) {
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - lastBytes).count();
        if (idle >= readMs) fail("het gio doc " + url, true);
        wait = std::min<int>(wait, static_cast<int>(readMs - idle));
      }
      mc = curl_multi_poll(multi, nullptr, 0, wait, nullptr);
      if (mc != CURLM_OK) fail(std::string("curl: ") + curl_multi_strerror(mc));
    }
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* im = static_cast<Impl*>(self);
    size_t len = size * count;
    // Returning a count other than len makes curl abort the transfer.
    if (im->cut) return 0;
    im->lastBytes = Steady::now();
    std::string_view line = trim(std::string_view(data, len));
    if (line.substr(0, 5) == "HTTP/") {
      im->responseHeaders.clear();  // a new head (after a 1xx)
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(im->session->easy, CURLINFO_RESPONSE_CODE, &code);
      // A 1xx reply is only interim: headDone stays false and pump() goes on to the final head,
      // whose first line clears the headers collected so far.
      if (code >= 200 || code == 0) {
        im->headDone = true;
        im->status = static_cast<int>(code);
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      im->responseHeaders.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return len;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* im = static_cast<Impl*>(self);
    size_t len = size * count;
    if (im->cut) return 0;
    // The limit is tested before appending, so one chunk may go past it: with 262143 unread bytes
    // a 16384-byte chunk is still accepted, giving 278527. After a pause curl keeps the refused
    // chunk and delivers it again when read() resumes the transfer.
    if (im->buffer.size() - im->bufferPos >= BUFFER_LIMIT) {
      im->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Bytes already read are dropped before new ones are added, so the buffer does not grow with
    // the length of the body.
    if (im->bufferPos > 0) {
      im->buffer.erase(0, im->bufferPos);
      im->bufferPos = 0;
    }
    im->buffer.append(data, len);
    im->lastBytes = Steady::now();
    return len;
  }

  // Runs once the connection, new or reused, is ready and before the request is sent; the read
  // time-out counts from here.
  static int onConnected(void* self, char*, char*, int, int) {
    auto* im = static_cast<Impl*>(self);
    im->connected = true;
    im->lastBytes = Steady::now();
    return CURL_PREREQFUNC_OK;
  }

  static CURLcode onSslContext(CURL*, void* ctx, void*) {
    // An exception must not pass through curl's C code, so it becomes an error code that ends the
    // transfer.
    try {
      TlsSocket::shareTrust(static_cast<SSL_CTX*>(ctx));
      return CURLE_OK;
    } catch (...) {
      return CURLE_SSL_CERTPROBLEM;
    }
  }
};

HttpClient::HttpClient(std::string url) : impl_(std::make_unique<Impl>()) { impl_->url = std::move(url); }

HttpClient::~HttpClient() = default;

void HttpClient::setConnectTimeout(int ms) { impl_->connectMs = std::max(0, ms); }
void HttpClient::setReadTimeout(int ms) { impl_->readMs = std::max(0, ms); }

void HttpClient::setHeader(const std::string& name, const std::string& value) {
  // a line break would start a header of its own
  if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
    throw HttpError("tieu de khong hop le: " + name);
  // On failure the append returns null and leaves the old list intact, so the field is replaced
  // only on success.
  curl_slist* next = curl_slist_append(impl_->headers, (name + ": " + value).c_str());
  if (!next) throw HttpError("het bo nho");
  impl_->headers = next;
}

int HttpClient::open() {
  Impl& im = *impl_;
  if (im.opened) {
    im.checkUsable();
    return im.status;
  }
  im.opened = true;
  im.checkUsable();
  {
    Session s = acquire();
    std::lock_guard lock(im.sessionMutex);
    im.session = s;
  }
  CURL* e = im.session->easy;
  auto set = [&](CURLcode c) {
    if (c != CURLE_OK) im.fail(std::string("curl: ") + curl_easy_strerror(c));
  };
  set(curl_easy_setopt(e, CURLOPT_URL, im.url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, im.errorText));
  if (im.connectMs > 0) set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(im.connectMs)));
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, im.headers));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &im));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &im));
  set(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::onConnected));
  set(curl_easy_setopt(e, CURLOPT_PREREQDATA, &im));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext));
  CURLMcode mc = curl_multi_add_handle(im.session->multi, e);
  if (mc != CURLM_OK) im.fail(std::string("curl: ") + curl_multi_strerror(mc));
  im.lastBytes = Steady::now();
  im.pump([&] { return im.headDone; });
  if (!im.headDone) im.fail("khong co tieu de tra loi " + im.url);
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  im.length = length;
  return im.status;
}

int HttpClient::status() const { return impl_->status; }
int64_t HttpClient::contentLength() const { return impl_->length; }

std::optional<std::string> HttpClient::header(std::string_view name) const {
  std::string key = lower(name);
  const auto& list = impl_->responseHeaders;
  // Backwards, so the last of several equal names wins; onHeader() stored the names in lower case,
  // which is why the key is lowered too.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

size_t HttpClient::read(uint8_t* data, size_t size) {
  Impl& im = *impl_;
  if (!im.opened) throw HttpError("chua mo " + im.url);
  im.checkUsable();
  if (size == 0) return 0;
  // Waits only when nothing is buffered, so a call may return fewer bytes than asked: with 300
  // unread and a size of 1000 it returns 300.
  if (im.bufferPos == im.buffer.size() && !im.finished) {
    im.lastBytes = Steady::now();  // the time-out counts from this read
    if (im.paused) {
      // Cleared before resuming, because curl may deliver the held chunk inside curl_easy_pause()
      // and onBody() may set it again.
      im.paused = false;
      curl_easy_pause(im.session->easy, CURLPAUSE_CONT);
    }
    im.pump([&] { return im.bufferPos < im.buffer.size(); });
  }
  if (im.bufferPos < im.buffer.size()) {
    size_t n = std::min(size, im.buffer.size() - im.bufferPos);
    std::memcpy(data, im.buffer.data() + im.bufferPos, n);
    im.bufferPos += n;
    if (im.bufferPos == im.buffer.size()) {
      im.buffer.clear();
      im.bufferPos = 0;
    }
    return n;
  }
  if (im.result != CURLE_OK) im.failWith(im.result);
  im.release();  // the whole body is read: the connection may serve the next request
  return 0;
}

void HttpClient::disconnect() {
  Impl& im = *impl_;
  // The flag is set before the wake-up because the woken thread looks for it. A wake-up sent while
  // no poll is running makes the next poll return at once, so it is not lost.
  im.cut = true;
  std::lock_guard lock(im.sessionMutex);
  if (im.session) curl_multi_wakeup(im.session->multi);
}

bool HttpClient::isDisconnected() const { return impl_->cut.load(); }

const std::string& HttpClient::url() const { return impl_->url; }

}  // namespace qxn::platform
