#include "pair/pair_receiver.h"

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"
#include "engine/core/show_engine.h"
#include "engine/core/show_host_clock.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumetra {

// The pair key's HMAC, keyed once and reused for every datagram: a fresh
// keying per datagram costs three times as much.
struct PairReceiver::TagCheck {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* context = nullptr;

    explicit TagCheck(const PairKeyBytes& pairKeyBytes) {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
        char digest[] = "SHA256";
        const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                         OSSL_PARAM_construct_end()};
        if (context == nullptr ||
            EVP_MAC_init(context, pairKeyBytes.data(), pairKeyBytes.size(), parameters) != 1) {
            release();
            throw ShowError(uiText("無法準備Pair驗證。", "Could not prepare the pair link's authentication."));
        }
    }
    ~TagCheck() { release(); }
    void release() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
        context = nullptr;
        mac = nullptr;
    }

    // Whether `tag` is the HMAC of `body`, compared in constant time.
    bool matches(const uint8_t* tag, const uint8_t* body, size_t count) {
        std::array<uint8_t, pairTagBytes> expected{};
        size_t length = 0;
        if (EVP_MAC_init(context, nullptr, 0, nullptr) != 1 || EVP_MAC_update(context, body, count) != 1 ||
            EVP_MAC_final(context, expected.data(), &length, expected.size()) != 1 || length != expected.size()) {
            return false;
        }
        return CRYPTO_memcmp(expected.data(), tag, pairTagBytes) == 0;
    }
};

namespace {

constexpr uint32_t batchSize = 64;

} // namespace

PairReceiver::PairReceiver(const PairSocket& socket, const PairKeyBytes& pairKeyBytes, std::string marker)
    : socket_(socket), marker_(std::move(marker)), tagCheck_(std::make_unique<TagCheck>(pairKeyBytes)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    require(wake_ >= 0, [] { return uiText("無法開啟Pair socket。", "Could not open the pair socket."); });
    queue_.reserve(64);
    try {
        thread_ = std::thread(&PairReceiver::run, this);
    } catch (...) {
        ::close(wake_);
        throw;
    }
}

PairReceiver::~PairReceiver() {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
}

void PairReceiver::run() {
    std::vector<std::array<uint8_t, pairDatagramLimit + 1>> buffers(batchSize);
    std::vector<sockaddr_in> sources(batchSize);
    std::vector<ShowPairDatagram> batch(batchSize);
    for (uint32_t i = 0; i < batchSize; ++i) {
        // One byte more than a pulse may have, so that a longer datagram
        // shows as such even where the kernel does not flag truncation.
        batch[i].bytes = buffers[i].data();
        batch[i].capacity = uint32_t(buffers[i].size());
        batch[i].from = &sources[i];
    }
    for (;;) {
        pollfd watch[2] = {{socket_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            continue;  // interrupted
        }
        if ((watch[1].revents & POLLIN) != 0) {
            return;
        }
        // Drain: until the socket is empty.
        for (;;) {
            const uint32_t dropsBefore = kernelDropCount_;
            const int32_t received = socket_.receive(batch.data(), batchSize, kernelDropCount_);
            if (received <= 0) {
                break;
            }
            const uint64_t now = show_host_time();
            if (const uint32_t added = kernelDropCount_ - dropsBefore; added != 0) {
                kernelDrops_.fetch_add(added, std::memory_order_relaxed);
                noteLoss(now);
            }
            for (int32_t i = 0; i < received; ++i) {
                const ShowPairDatagram& datagram = batch[size_t(i)];
                sort(datagram.bytes, datagram.length, datagram.truncated, sources[size_t(i)], datagram.stamp, now);
            }
            // Counted once sorted, so that a reader of the count finds them queued.
            read_.fetch_add(received, std::memory_order_release);
            if (uint32_t(received) < batchSize) {
                break;
            }
        }
    }
}

void PairReceiver::sort(const uint8_t* bytes, size_t count, bool truncated, const sockaddr_in& source,
                        uint64_t stamp, uint64_t now) {
    // Size and shape: a compact JSON object behind a tag.
    if (truncated || !plausiblePairDatagram(bytes, count)) {
        junk_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!tagCheck_->matches(bytes, bytes + pairTagBytes, count - pairTagBytes)) {
        unverified_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (seenJustNow(bytes)) {
        duplicates_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool marked =
        !marker_.empty() && ::memmem(bytes + pairTagBytes, count - pairTagBytes, marker_.data(), marker_.size());
    if (!marked && !withinBudget(now)) {
        throttled_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    remember(bytes);
    std::lock_guard lock(queueMutex_);
    if (queue_.size() >= queueLimit) {
        queueDrops_.fetch_add(1, std::memory_order_relaxed);
        noteLoss(now);
        return;
    }
    PairDatagram& kept = queue_.emplace_back();
    std::memcpy(kept.bytes.data(), bytes, count);
    kept.count = count;
    kept.source = source;
    kept.stamp = stamp;
}

bool PairReceiver::seenJustNow(const uint8_t* tag) const {
    for (size_t i = 0; i < recentCount_; ++i) {
        if (std::memcmp(recentTags_[i].data(), tag, pairTagBytes) == 0) {
            return true;
        }
    }
    return false;
}

void PairReceiver::remember(const uint8_t* tag) {
    std::memcpy(recentTags_[recentNext_].data(), tag, pairTagBytes);
    recentNext_ = (recentNext_ + 1) % recentTags_.size();
    recentCount_ = std::min(recentCount_ + 1, recentTags_.size());
}

bool PairReceiver::withinBudget(uint64_t now) {
    if (budgetAt_ != 0 && now > budgetAt_) {
        budget_ = std::min(unmarkedBurst, budget_ + double(now - budgetAt_) / hostTicksPerSecond * unmarkedPerSecond);
    }
    budgetAt_ = now;
    if (budget_ < 1) {
        return false;
    }
    budget_ -= 1;
    return true;
}

void PairReceiver::noteLoss(uint64_t now) {
    lastLoss_.store(now, std::memory_order_relaxed);
}

std::vector<PairDatagram> PairReceiver::take() {
    std::vector<PairDatagram> taken;
    std::lock_guard lock(queueMutex_);
    taken.swap(queue_);
    queue_.reserve(64);
    return taken;
}

PairReceiveCounts PairReceiver::counts() const {
    PairReceiveCounts counts;
    counts.read = read_.load(std::memory_order_relaxed);
    counts.junk = junk_.load(std::memory_order_relaxed);
    counts.unverified = unverified_.load(std::memory_order_relaxed);
    counts.duplicates = duplicates_.load(std::memory_order_relaxed);
    counts.throttled = throttled_.load(std::memory_order_relaxed);
    counts.kernelDrops = kernelDrops_.load(std::memory_order_relaxed);
    counts.queueDrops = queueDrops_.load(std::memory_order_relaxed);
    counts.lastLoss = lastLoss_.load(std::memory_order_relaxed);
    return counts;
}

bool PairReceiver::awaitRead(int64_t read, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (read_.load(std::memory_order_acquire) < read) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace lumetra
