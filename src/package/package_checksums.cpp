#include "package/package_checksums.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "base/usable_cores.h"
#include "package/beneath_open.h"
#include "package/cuewright_child.h"
#include "package/float_sample_scan.h"
#include "package/guarded_file.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace lumetra {

namespace {

constexpr size_t blockBytes = 1 << 20;

struct Item {
    const std::string* key;
    const std::string* expected;
    VerifiedFile file;
    std::exception_ptr failure;
};

// Checks one media file exactly as the ascending walk would: path rule, then
// open and hash, then compare.
void verifyOne(Item& item, const std::filesystem::path& root, const FileHandle& folder, std::span<uint8_t> block) {
    try {
        item.file.url = Cuewright::child(*item.key, root);
        const FileHandle handle = openBeneath(folder, *item.key);
        item.file.identity = identityOf(handle.fd());
        FloatSampleScan samples(std::uint64_t(item.file.identity.size));
        const std::string actual = fingerprint(
            handle, block, [&](std::int64_t offset, std::span<const std::uint8_t> bytes) { samples.see(offset, bytes); });
        require(actual == *item.expected && identityOf(handle.fd()) == item.file.identity, [&] {
            return uiText(*item.key + "驗證失敗，請重新匯出演出包。",
                          *item.key + " failed its checksum. Export the show package again.");
        });
        require(!samples.foundNonFinite(), [&] {
            return uiText("「" + *item.key + "」含有不是數值的浮點樣本（NaN或無限大）。",
                          "\"" + *item.key + "\" holds float samples that are not numbers (NaN or infinity).");
        });
        item.file.peak = samples.peak();
    } catch (...) {
        item.failure = std::current_exception();
    }
}

} // namespace

std::map<std::string, VerifiedFile>
verifyMediaChecksums(const std::map<std::string, std::string>& media, const std::filesystem::path& root,
                     const FileHandle& folder, unsigned workers) {
    std::vector<Item> items;
    items.reserve(media.size());
    for (const auto& [key, expected] : media) {  // std::map: ascending by code point
        items.push_back({&key, &expected, {}, nullptr});
    }

    if (workers == 0) {
        workers = usableCores();
    }
    workers = unsigned(std::min<size_t>(workers, std::max<size_t>(items.size(), 1)));

    // Workers take keys in ascending order. Once a key has failed, keys after
    // it cannot change the outcome and are skipped; keys before it still run,
    // because one of them may fail too and would then be the one reported.
    std::atomic<size_t> next{0};
    std::atomic<size_t> firstFailure{items.size()};
    auto work = [&] {
        std::unique_ptr<uint8_t[]> block(new uint8_t[blockBytes]);
        for (size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
            if (i > firstFailure.load(std::memory_order_acquire)) {
                continue;
            }
            verifyOne(items[i], root, folder, {block.get(), blockBytes});
            if (items[i].failure) {
                size_t seen = firstFailure.load();
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };

    std::vector<std::jthread> threads;
    for (unsigned w = 1; w < workers; ++w) {
        threads.emplace_back(work);
    }
    work();
    threads.clear();  // joins

    std::map<std::string, VerifiedFile> verified;
    for (auto& item : items) {
        if (item.failure) {
            std::rethrow_exception(item.failure);
        }
        verified.emplace(*item.key, std::move(item.file));
    }
    return verified;
}

} // namespace lumetra
