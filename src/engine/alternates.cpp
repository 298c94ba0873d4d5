#include "engine/alternates.h"

#include <algorithm>

#include "engine/round_trip.h"
#include "list/download_item.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

bool IsTorrentUrl(std::string_view url) {
    return EndsWithNoCase(url, ".torrent");
}
bool IsHttpsUrl(std::string_view url) {
    return StartsWithNoCase(url, "https:");
}

bool UsedByPeer(std::string_view url, const std::vector<std::string>& peerUrls) {
    return std::any_of(peerUrls.begin(), peerUrls.end(),
                       [&](const std::string& p) { return EqualsNoCase(p, url); });
}

int UsedCount(std::string_view url, const std::vector<std::string>& peerUrls) {
    return static_cast<int>(std::count_if(peerUrls.begin(), peerUrls.end(),
                                          [&](const std::string& p) { return EqualsNoCase(p, url); }));
}

bool Candidate(const AlternateSlot& s, const std::vector<std::string>& peerUrls, int limit) {
    return !s.url.empty() && !IsTorrentUrl(s.url) && !IsSaturated(s.url, peerUrls, limit);
}

}  // namespace

AlternateSlots ReadAlternates(const DownloadItem& item) {
    AlternateSlots slots;
    for (int i = 0; i < kAlternateSlots; ++i) {
        AlternateSlot& s = slots[static_cast<size_t>(i)];
        s.url = item.RawAltUrl(i);
        s.user = item.AltUser(i);
        s.password = item.AltPassword(i);
        AltMeasure m = item.AltMeasurement(i);
        s.ping = m.ping;
        s.speed = m.speed;
        s.switchTick = m.switchTime;
    }
    return slots;
}

void WriteAlternates(DownloadItem& item, const AlternateSlots& slots) {
    for (int i = 0; i < kAlternateSlots; ++i) {
        const AlternateSlot& s = slots[static_cast<size_t>(i)];
        item.SetAltUrl(i, s.url);
        item.SetAltUser(i, s.user);
        item.SetAltPassword(i, s.password);
        item.SetAltMeasurement(i, AltMeasure{s.ping, s.speed, s.switchTick});
    }
    item.MarkChanged();
}

int CountAlternates(const AlternateSlots& slots) {
    return static_cast<int>(
        std::count_if(slots.begin(), slots.end(), [](const AlternateSlot& s) { return !s.url.empty(); }));
}

int FindAlternate(const AlternateSlots& slots, std::string_view url) {
    if (url.empty()) return -1;
    for (int i = 0; i < kAlternateSlots; ++i)
        if (slots[static_cast<size_t>(i)].url == url) return i;
    return -1;
}

int FindLastAlternate(const AlternateSlots& slots, std::string_view url) {
    if (url.empty()) return -1;
    for (int i = kAlternateSlots - 1; i >= 0; --i)
        if (slots[static_cast<size_t>(i)].url == url) return i;
    return -1;
}

std::vector<RoundTripTarget> RoundTripTargets(const AlternateSlots& slots) {
    std::vector<RoundTripTarget> targets;
    for (int i = 0; i < kAlternateSlots; ++i) {
        const std::string& url = slots[static_cast<size_t>(i)].url;
        if (url.empty()) continue;
        UrlParts parts = CrackUrl(NormaliseUrl(url).url);
        if (parts.service == ServiceType::Unknown || parts.host.empty()) continue;
        targets.push_back({i, parts.host, parts.port});
    }
    return targets;
}

int PerAlternateLimit(ConnectionOrigin origin) {
    switch (origin) {
        case ConnectionOrigin::First:
            return 2;
        case ConnectionOrigin::AddedByWindow:
            return 10;
        case ConnectionOrigin::Unset:
            return 1;
    }
    return 1;
}

int AddedConnectionLimit(int connections, int alternates) {
    const int urls = std::max(alternates, 1);
    return std::max(PerAlternateLimit(ConnectionOrigin::AddedByWindow), (connections + urls - 1) / urls);
}

bool IsSaturated(std::string_view url, const std::vector<std::string>& peerUrls, int limit) {
    int using_ = static_cast<int>(std::count_if(peerUrls.begin(), peerUrls.end(),
                                                [&](const std::string& p) { return EqualsNoCase(p, url); }));
    return using_ >= std::max(1, limit);
}

int ChooseAlternateForNewConnection(const NewConnectionInputs& in) {
    for (int i = 0; i < kAlternateSlots; ++i) {
        const std::string& url = in.slots[static_cast<size_t>(i)].url;
        if (!url.empty() && !UsedByPeer(url, in.peerUrls) && !IsTorrentUrl(url) && !IsHttpsUrl(url)) return i;
    }
    int best = -1, fewest = 0;
    for (int i = 0; i < kAlternateSlots; ++i) {
        const std::string& url = in.slots[static_cast<size_t>(i)].url;
        if (url.empty() || IsSaturated(url, in.peerUrls, in.limit)) continue;
        const int used = UsedCount(url, in.peerUrls);
        if (best < 0 || used < fewest) {
            best = i;
            fewest = used;
        }
    }
    if (best >= 0) return best;
    if (in.segmented && !in.hasAlternates && in.limit >= in.connectionCount) return kKeepUrl;
    return -1;
}

int PickSwitchAlternate(const SwitchInputs& in) {
    const int current = std::max(0, FindLastAlternate(in.slots, in.jobUrl));
    auto candidate = [&](int i) {
        return Candidate(in.slots[static_cast<size_t>(i)], in.peerUrls, in.limit);
    };
    int choice = -1;
    if (in.findFastest) {
        if (in.random % 10 > 5 || current == 0) {
            for (int i = current + 1; i < kAlternateSlots && choice < 0; ++i)
                if (candidate(i)) choice = i;
        } else {
            for (int i = current - 1; i >= 0 && choice < 0; --i)
                if (candidate(i)) choice = i;
        }
    }
    if (choice < 0) {
        for (int i = current + 1; i < kAlternateSlots && choice < 0; ++i)
            if (candidate(i)) choice = i;
    }
    if (choice < 0) {
        // Round to the start of the list: any usable slot, the job's own too.
        for (int i = 0; i < kAlternateSlots && choice < 0; ++i) {
            const std::string& url = in.slots[static_cast<size_t>(i)].url;
            if (!url.empty() && !IsTorrentUrl(url)) choice = i;
        }
    }
    if (choice >= 0 && in.segmented) {
        const std::string& url = in.slots[static_cast<size_t>(choice)].url;
        if (url.empty() || IsSaturated(url, in.peerUrls, in.limit)) choice = -1;
    }
    return choice;
}

int PickRefetchAlternate(const AlternateSlots& slots, const std::vector<std::string>& peerUrls,
                         const std::vector<std::string>& failedUrls) {
    int best = -1, fewest = 0;
    for (int i = 0; i < kAlternateSlots; ++i) {
        const std::string& url = slots[static_cast<size_t>(i)].url;
        if (url.empty() || IsTorrentUrl(url) || UsedByPeer(url, failedUrls)) continue;
        const int used = UsedCount(url, peerUrls);
        if (best < 0 || used < fewest) {
            best = i;
            fewest = used;
        }
    }
    return best;
}

bool WaitInsteadOfDrop(int connectionCount, int alternates, int limit) {
    const int carry = limit > 0 ? alternates * limit : alternates;
    return connectionCount < carry;
}

bool SwitchedTooRecently(int64_t lastSwitchTick, int64_t nowTick, int busyPauseSeconds) {
    if (lastSwitchTick <= 0) return false;
    const int64_t since = nowTick - lastSwitchTick;
    return since >= 0 && since < static_cast<int64_t>(busyPauseSeconds) * 1000;
}

int FastestAlternate(const AlternateSlots& slots, std::string_view jobUrl) {
    const int current = FindAlternate(slots, jobUrl);
    const int64_t currentSpeed = current >= 0 ? slots[static_cast<size_t>(current)].speed : 0;
    const int64_t threshold = currentSpeed * 3 / 2;
    int best = -1;
    for (int i = 0; i < kAlternateSlots; ++i) {
        const AlternateSlot& s = slots[static_cast<size_t>(i)];
        if (s.url.empty()) continue;
        if (best < 0 ? s.speed > threshold : s.speed > slots[static_cast<size_t>(best)].speed) best = i;
    }
    if (best < 0 || slots[static_cast<size_t>(best)].url == jobUrl) return -1;
    return best;
}

AlternateSlots ReorderByPing(const AlternateSlots& slots) {
    AlternateSlots copy = slots;
    for (int i = 0; i < kAlternateSlots; ++i) {
        AlternateSlot& later = copy[static_cast<size_t>(i)];
        if (later.url.empty()) continue;
        for (int j = 0; j < i; ++j) {
            if (copy[static_cast<size_t>(j)].url == later.url) {
                later = AlternateSlot{};
                later.ping = kPingDuplicate;
                break;
            }
        }
    }
    std::stable_sort(copy.begin(), copy.end(), [](const AlternateSlot& a, const AlternateSlot& b) {
        if (a.url.empty() != b.url.empty()) return b.url.empty();
        if (a.url.empty()) return false;
        return a.ping < b.ping;
    });
    for (AlternateSlot& s : copy) {
        if (!s.url.empty()) continue;
        s = AlternateSlot{};
        s.ping = kPingUnknown;
        s.speed = 0;
    }
    return copy;
}

bool StayAfterMeasurement(int currentPing, int bestPing) {
    return currentPing * 4 < bestPing * 5 || currentPing < 100;
}

int FirstUsableAlternate(const AlternateSlots& slots, const std::vector<std::string>& peerUrls, int limit) {
    for (int i = 0; i < kAlternateSlots; ++i) {
        const std::string& url = slots[static_cast<size_t>(i)].url;
        if (!url.empty() && !IsSaturated(url, peerUrls, limit)) return i;
    }
    return -1;
}

}  // namespace wf
