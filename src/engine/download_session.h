// CDownloadSession: the one owner of an item's download. It holds the item's connections (a
// CConnectionSet, with the segment ledger they share), decides how many the item gets and where
// they start (the acceleration decision), keeps them busy (a segment waiting gets an idle
// connection; the slow tail of a segment is handed to a faster mirror), drops and collapses them,
// and tells what they are doing: which segment is at work, which alternates are in use and which
// were dropped and why, and the bytes of each connection.
//
// The decisions are plain functions (engine/segment_plan.h, engine/alternates.h); the session
// gathers their inputs and acts on the answers. Its holder (the download window, a test) creates
// the jobs' parent window, observes the session through ISessionObserver and shows what a person
// sees; it never repairs the session's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/connection_set.h"
#include "engine/round_trip.h"
#include "engine/segment_plan.h"
#include "platform/window.h"

namespace wf {

class CWFInternet;
class DownloadItem;
class DownloadList;
class IniStore;

class ISessionObserver {
  public:
    virtual ~ISessionObserver() = default;
    // Nothing new starts while the holder closes.
    virtual bool SessionClosing() const = 0;
    virtual bool SessionQuiet() const = 0;
    // A line for the person while the session prepares the file; "" gives the usual line back.
    virtual void SessionTopLine(const std::string& text) = 0;
    // The item's record reaches the disk now (the map before the file gets its length).
    virtual void SessionRecordItem() = 0;
    // Connections were started (the holder may show the segment bar).
    virtual void SessionConnectionsStarted(int count) = 0;
    // The last connection has no URL left to go on with: the item stands still.
    virtual void SessionStopped() = 0;
};

// One alternate as the session sees it.
struct AlternateState {
    std::string url;
    bool usable = true;     // still on the item's list
    std::string droppedWhy;  // why it left the list ("" while usable)
    int connections = 0;     // connections on it now
    int speedKBps = 0;       // last speed seen on it
    int ping = 0;            // last round trip (milliseconds or the special values)
};

// One connection as the session sees it.
struct ConnectionState {
    int slot = 0;
    int segment = -1;  // -1: none (idle, or before it picked one)
    bool busy = false;
    bool transferring = false;
    double speedKBps = 0;
    int64_t bytesThisRun = 0;  // since the job was made
    std::string host;          // host:port it talks to
    std::string url;
};

class CDownloadSession {
  public:
    explicit CDownloadSession(ISessionObserver& observer);
    ~CDownloadSession();
    CDownloadSession(const CDownloadSession&) = delete;
    CDownloadSession& operator=(const CDownloadSession&) = delete;

    // The item and its index (names its group lock); the list may be null. Retire the previous
    // item's connections first.
    void SetItem(DownloadItem& item, int itemIndex, DownloadList* list);
    // The parent of the jobs' windows, and the run's data-block settings (may be null).
    void SetParent(HWND parent) { m_parent = parent; }
    void SetSettings(IniStore* settings) { m_settings = settings; }
    // How the connections measure round trips to the alternates.
    void SetMeasureMethod(RoundTripMethod method) { m_measureMethod = method; }

    CConnectionSet& Set() { return m_set; }
    const CConnectionSet& Set() const { return m_set; }
    CWFInternet* Connection(int slot) const { return m_set.Job(slot); }

    // ---- starting ----
    // A connection in an empty slot, made, prepared and told to go.
    CConnectionSet::StartResult StartConnection(int slot, int segment = 0);
    // The inputs of the acceleration decision as they stand now.
    ConnectionInputs AccelerationInputs() const;
    // Connection 0 started its transfer: the acceleration decision, for an unsegmented item.
    void OnPrimaryTransferStarted();
    // Connections up to a count of v on different undone segments.
    void StartConnections(int v);
    // A segmented item gets its connections (the window opens, a new item of the run, Resume).
    void StartSegmentedConnections();
    // Resume: connection 0 was restarted by the caller; the others go on where their segments stand.
    void RestartConnections();

    // ---- what the connections report ----
    // A connection gives up its slot (answer 1 when one was removed).
    int DropConnection(int segmentCode);
    // Every segment is done: connection 0 finishes alone.
    void SingleConnection();
    // A connection moved to another segment: the moment to give the slow tail of a segment to an
    // idle connection (a segment is never held twice: the ledger sees to that).
    void OnDedupe();
    // A connection's speed is known now: one on a mirror far slower than the others moves.
    void OnSpeedMeasured();
    // A connection was left with nothing to do.
    void OnSlowSingle(double itemSpeedKBps, int64_t remaining);
    // The holder's tick (every few seconds): the file finishes when complete, idle connections take
    // waiting segments, the slow tail is handed over.
    void Balance();

    // ---- what the holder shows ----
    int AlternateCount() const;
    std::vector<AlternateState> Alternates() const;
    std::vector<ConnectionState> Connections() const;

  private:
    // Gives the rest of a slow connection's segment to an idle one on a faster mirror; true when
    // it did.
    bool HandOverSlowTail();
    // The item's connections as the slow-segment decisions see them.
    std::vector<TailConnection> TailConnections(const std::vector<CWFInternet*>& jobs);
    // Moves a connection off a mirror far slower than the others; true when one moved.
    bool MoveOffSlowMirror();

    ISessionObserver& m_observer;
    CConnectionSet m_set;
    DownloadItem* m_item = nullptr;
    HWND m_parent = 0;
    IniStore* m_settings = nullptr;
    RoundTripMethod m_measureMethod = RoundTripMethod::Automatic;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

}  // namespace wf
