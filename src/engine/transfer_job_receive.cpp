// CWFInternet's receiving side: reading from the connection, writing the body, the answer's size and
// restarts, and the job's progress and speed.
#include "engine/transfer_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/settings.h"
#include "engine/async_socket.h"
#include "engine/file64.h"
#include "engine/item_errors.h"
#include "engine/receive_data.h"
#include "list/download_item.h"
#include "platform/clock.h"
#include "platform/disk_info.h"
#include "platform/message_box.h"
#include "platform/safe_lock.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

// The smallest limit of any file system that has one (FAT); below it no disk needs asking.
const int64_t kSmallestFileLimit = LargestFileSize("FAT");

}  // namespace

// ---- reading from the connection ----

ReadSizeInputs CWFInternet::ReadInputs(const ReadHints& hints) const {
    ReadSizeInputs in;
    in.ftp = hints.ftp;
    in.chunked = hints.chunked;
    in.keepAlive = hints.keepAlive;
    // Until the body comes, reads are sized as for a good answer.
    in.status = hints.statusKnown && !hints.inHeaders ? hints.status : 200;
    in.secondsLeft = m_secondsLeft;
    in.expected = m_expected;
    in.received = m_received;
    in.segmented = m_item.IsSegmented();
    in.segmentSize = m_item.Segments().SegmentSize();
    in.limit = SpeedLimit();
    in.bytesThisSecond = BytesThisSecond();
    return in;
}

int CWFInternet::ReadCounted(CMyAsyncSocket& socket, size_t bytes) {
    const int n = socket.ReadRaw(m_buffer.get(), bytes);
    if (n == kReadNothing) return n;
    if (n == 0) {
        m_lastSocketError = socket.LastError();
        return 0;
    }
    AddBytesThisSecond(n);
    m_idleSeconds = 0;
    return n;
}

void CWFInternet::OnReadEvent() {
    if (m_destroyed || !m_socket || !m_client || m_draining) return;
    for (int reads = 0; reads < kMaxReadsPerEvent && m_socket; ++reads) {
        ReadSizeInputs in = ReadInputs(m_client->Hints());
        if (SegmentedJob()) {
            // A connection's own stretch is always nearly done: the limit holds for the whole file
            // over all connections, so only the file's own end lifts it.
            in.secondsLeft = 0;
            const int64_t size = m_item.Size();
            const int64_t left = size - m_item.Segments().DonePrefixCount();
            in.expected = left < 50'000 ? 1 : 0;
            in.received = 0;
        }
        ReadSize size = ChooseReadSize(in);
        if (size.wait) {
            if (StartTimer(kTimerHttpRead, 25)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            size.bytes = 1;
        }
        if (size.unlimited && size.bytes == kReadBlock) size.bytes = kBigReadBlock;
        const int n = ReadCounted(*m_socket, size.bytes);
        if (n <= 0) return;
        m_client->OnBytes(m_buffer.get(), static_cast<size_t>(n));
        // Under a limit one read per event: the limiter decides when the next one comes.
        if (!size.unlimited) return;
    }
}

void CWFInternet::ReadBodyFrom(CMyAsyncSocket& socket, bool drain) {
    if (m_destroyed || !m_socket || !m_client) return;
    for (int reads = 0; drain || reads < kMaxReadsPerEvent; ++reads) {
        ReadSize size;
        if (drain) {
            ResetBytesThisSecond();
            size.bytes = kBigReadBlock;
            size.unlimited = true;
        } else {
            ReadHints dataConnection;
            dataConnection.ftp = true;
            size = ChooseReadSize(ReadInputs(dataConnection));
            if (size.wait) {
                m_ownReadMessage = SocketMessage(socket.Kind(), kSockEvRead);
                if (StartTimer(kTimerFtpRead, 25)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                size.bytes = 1;
            }
            if (size.unlimited && size.bytes == kReadBlock) size.bytes = kBigReadBlock;
        }
        const int n = ReadCounted(socket, size.bytes);
        if (n <= 0) return;
        OnBodyData(m_buffer.get(), static_cast<size_t>(n));
        // The bytes may have completed the file or stopped the job: the socket may be gone.
        if (!m_socket || m_destroyed) return;
        if (!size.unlimited) return;
    }
}

void CWFInternet::DrainClosedSocket() {
    // What arrived before the close is read now, whatever the limit: the connection is gone anyway.
    m_draining = true;
    while (m_socket && m_client && !m_destroyed) {
        ResetBytesThisSecond();
        int n = m_socket->ReadRaw(m_buffer.get(), kBigReadBlock);
        if (n <= 0) break;
        m_client->OnBytes(m_buffer.get(), static_cast<size_t>(n));
    }
    m_draining = false;
}

void CWFInternet::OnCloseEvent(int error) {
    if (!m_socket) return;
    if (error != 0) m_lastSocketError = error;
    DrainClosedSocket();
    if (!m_socket) return;  // the data completed the file, or a check stopped the job
    if (m_onKeptConnection && m_received == 0 && Facts().httpStatus == 0) {
        // The server ended the kept connection as the request went: a new one asks, no retry spent.
        AddToLog("The kept connection was closed by the server; connecting anew.\r\n", false, true);
        CleanupStuff(true);
        StartRequest();
        return;
    }
    if (!CutPartsBeyondGap()) return;
    if (m_client && m_client->OnClosed()) return;
    ConnectionClosed(!(m_client && m_client->CloseEndsBody()));
}

// ---- body data ----

void CWFInternet::CountBody(int64_t n, bool inStream) {
    m_writer.CountTaken(n);
    if (!inStream) return;
    const uint64_t now = Clock().TickMs();
    if (m_received == 0) {
        // A transfer begins: its speed is measured from its first bytes on.
        m_transferTick = now;
        m_speedMarkTick = now;
        m_speedMarkReceived = n;
        m_speed = 0;
        m_measuredPosted = false;
    }
    m_received += n;
    if (!m_measuredPosted && now - m_transferTick >= 500) {
        // The window compares the connections' speeds as soon as they are known.
        m_measuredPosted = true;
        PostToWindow(MSG_SPEED_MEASURED);
    }
}

double CWFInternet::SpeedKBps() const {
    if (!Transferring() || m_transferTick == 0) return 0;
    const uint64_t elapsed = Clock().TickMs() - m_speedMarkTick;
    // Too short a window says little: the previous one's figure stands meanwhile.
    if (elapsed < 400) return m_speed;
    return static_cast<double>(m_received - m_speedMarkReceived) / 1024.0 / (static_cast<double>(elapsed) / 1000.0);
}

double CWFInternet::MeasuredSeconds() const {
    if (!Transferring() || m_transferTick == 0) return 0;
    return static_cast<double>(Clock().TickMs() - m_transferTick) / 1000.0;
}

void CWFInternet::TickSpeedWindow() {
    if (!Transferring() || m_transferTick == 0) return;
    // The window moves on every few seconds, so the figure follows a change of pace.
    const uint64_t now = Clock().TickMs();
    if (now - m_speedMarkTick < 3000) return;
    m_speed = SpeedKBps();
    m_speedMarkTick = now;
    m_speedMarkReceived = m_received;
}

void CWFInternet::OnBodyData(const char* data, size_t n, int64_t fileOffset) {
    if (m_finishing || m_destroyed || !m_socket) return;
    m_connectCountdown = -1;
    m_idleSeconds = 0;
    if (!m_firstData && m_received == 0) {
        m_firstData = true;
        TransferStarted();
        if (!m_socket) return;
        m_protocolState = kProtocolDownloading;
    }
    if (n == 0) return;
    if (fileOffset < 0 && SegmentedJob()) {
        OnSegmentBody(data, n);
        return;
    }

    int64_t take = static_cast<int64_t>(n);
    if (fileOffset < 0) {
        take = StreamTake(take, m_expected, m_received, m_item.Size(), m_startOffset);
        if (take <= 0) return;
    }
    const bool firstBlock = m_received == 0;
    CountBody(take, fileOffset < 0);
    m_retryAllowed = true;

    if (!m_writer.IsOpen() || m_discard) return;
    if (!Facts().authFailed) {
        if (fileOffset >= 0 && !PartFitsFile(m_item.Size(), fileOffset, take)) {
            // A part that would reach beyond the file: the answer is not for this file.
            AddToLog("A part of the answer lies beyond the end of the file; not written.", false, true);
            StopItem(ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM),
                                    "Bad response from the server: a part lies beyond the end of the file"));
            return;
        }
        try {
            if (fileOffset >= 0)
                // A part of a multipart answer: what counts as received is the run without a gap
                // from the start offset.
                m_received = m_writer.WritePart(data, static_cast<size_t>(take), fileOffset, m_startOffset) -
                             m_startOffset;
            else
                m_writer.Write(data, static_cast<size_t>(take));
        } catch (const CFileException& e) {
            ReportFileError(e, firstBlock);
            return;
        }
        if (!m_socket) return;
    }
    m_writer.RecordProgress(Place());
    if (m_expected > 0 && m_received >= m_expected) CompleteTransfer();
}

WritePlace CWFInternet::Place() const {
    WritePlace place;
    place.segmentedJob = SegmentedJob();
    place.segment = m_segment;
    place.startOffset = m_startOffset;
    place.received = m_received;
    return place;
}

void CWFInternet::OnBodyComplete() {
    if (!m_socket || m_finishing) return;
    if (!m_firstData && m_received == 0) {
        m_firstData = true;
        TransferStarted();
        if (!m_socket) return;
    }
    CompleteTransfer();
}

bool CWFInternet::ItemComplete() {
    if (m_item.IsSegmented()) {
        RecordWrittenProgress();  // the map counts written bytes only: the buffer's last ones too
        return m_item.Segments().AllDone();
    }
    const int64_t size = m_item.Size();
    if (size <= 0) return true;
    int64_t have = m_startOffset + m_received;
    if (m_writer.IsOpen()) {
        try {
            have = std::max(have, m_writer.Position());
        } catch (const CFileException&) {
        }
    }
    return have >= size;
}

void CWFInternet::CompleteTransfer() {
    // Parts written beyond a gap count for the size too: a gap is never the file's end.
    const int64_t partsEnd = m_writer.PartsEnd();
    if (m_item.Size() <= 0 && !m_item.IsSegmented())
        m_item.SetSize(std::max(m_startOffset + m_received, partsEnd));
    if (!ItemComplete()) {
        // The answer ended before the end of the file (a shorter range than asked for, or parts
        // with a gap): fetch the rest. The cause stays as the item's error when no retry follows.
        const int64_t whole = m_startOffset + m_received;
        const std::string where = "byte " + Int64Text(whole) + " of " + Int64Text(m_item.Size());
        const std::string cause = partsEnd > whole ? "The parts of the answer leave a gap at " + where
                                                   : "The answer ended at " + where;
        AddToLog(cause, false, true);
        if (!CutPartsBeyondGap()) return;
        m_retryAllowed = true;
        RetryAfterLoss(ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM), cause));
        return;
    }
    FinishFile();
}

bool CWFInternet::CutPartsBeyondGap() {
    const int64_t whole = m_startOffset + m_received;
    if (!m_writer.IsOpen() || m_item.IsSegmented() || m_writer.PartsEnd() <= whole) return true;
    try {
        m_writer.CutPartsAt(m_startOffset, whole);
    } catch (const CFileException& e) {
        ReportFileError(e, false);
        return false;
    }
    return true;
}

void CWFInternet::RestartFromZero() {
    const bool hadData = m_startOffset > 0;
    const bool segmented = m_item.IsSegmented();
    // Several connections share a segmented file: a whole-file answer never starts it over.
    if (segmented && hadData && DropNonResuming()) return;
    m_startOffset = 0;
    m_writer.SetNextSegment(0);
    if (m_writer.IsOpen()) {
        try {
            if (!segmented)
                m_writer.CutAt(0);
            else
                m_writer.Seek(0);
        } catch (const CFileException& e) {
            ReportFileError(e, true);
            return;
        }
    }
    if (!segmented) m_item.SetDoneCount(0);
    if (hadData) PostToWindow(MSG_RESUME_KNOWN, kResumeUnsupported);
}

IJobHost::SizeChange CWFInternet::AcceptSizeChange(int64_t newSize) {
    const int64_t oldSize = m_item.Size();
    if (m_item.Count(CountField::HasAlts) != 0) {
        // Across mirrors the size is part of the file's identity: a mirror with another size serves
        // another file, and leaves the list. The last one stops the item; its file stays.
        if (OtherAlternateLeft() && DropAsAlternate("Different Size, removing as alternate.\r\n"))
            return SizeChange::Refused;
        AddToLog("Different Size, and no other mirror is left.\r\n", false, true);
        StopItem(ErrorWithCause(LoadString(IDS_ERR_SIZE_CHANGED),
                                "The last mirror left, " + MaskUrlPasswords(m_target.url) + ", serves a file of " +
                                    Int64Text(newSize) + " bytes, not " + Int64Text(oldSize)));
        return SizeChange::Refused;
    }
    CSegmentMap& map = m_item.Segments();
    bool checksums = !m_item.Text(TextField::Checksum).empty();
    for (int i = 0; i < map.SegmentCount() && !checksums; ++i) checksums = !map.PieceChecksum(i).empty();
    if (checksums) {
        // The publisher's checksums belong to the publisher's file: only the user may give them up.
        char text[1024];
        std::snprintf(text, sizeof text, LoadString(IDS_JOB_SIZE_DIFFERS).c_str(), Int64Text(newSize).c_str(),
                      Int64Text(oldSize).c_str());
        if (Ask(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, 180) != IDYES) {
            StopItem(ErrorWithCause(
                LoadString(IDS_ERR_SIZE_CHANGED),
                "The file on the server is now " + Int64Text(newSize) + " bytes, not " + Int64Text(oldSize)));
            return SizeChange::Refused;
        }
        m_item.SetChecksum("");
        for (int i = 0; i < map.SegmentCount(); ++i) map.SetPieceChecksum(i, "");
    }
    AddToLog("Size Change: " + Int64Text(oldSize) + " to " + Int64Text(newSize) + ".\r\n", false, true);
    bool oldData = m_startOffset > 0 || m_item.DoneCount() > 0;
    for (int i = 0; i < map.SegmentCount() && !oldData; ++i)
        oldData = map.IsSegmentDone(i) || map.Position(i) > map.SegmentStart(i);
    m_item.SetSize(newSize);
    if (m_item.IsSegmented()) {
        for (int i = 0; i < map.SegmentCount(); ++i) map.MarkUndone(i);
        map.RecomputeStarts();
    }
    if (!oldData) return SizeChange::Accepted;
    // Bytes of the old version must not end up next to bytes of the new one.
    m_startOffset = 0;
    m_writer.SetNextSegment(0);
    m_item.SetDoneCount(0);
    if (m_writer.IsOpen()) {
        try {
            m_writer.CutAt(0);
        } catch (const CFileException& e) {
            ReportFileError(e, true);
            return SizeChange::Refused;
        }
    }
    PostToWindow(MSG_RESUME_KNOWN, kResumeUnsupported);
    return SizeChange::Restarted;
}

void CWFInternet::ReportFileError(const CFileException& error, bool firstBlock) {
    CleanupStuff(true);
    if (m_finishing) return;
    const std::string text = FillArgs(LoadString(IDS_FILE_SAVE_ERROR_DATA), {m_localPath});
    AddToLog(text + "\n" + error.Description(), false, true);
    SetItemError(
        ErrorWithCause(LoadString(IDS_ERR_FOLDER_GONE), "Saving to the file failed: " + error.Description()));
    m_failed = true;
    if (IsQuiet() || firstBlock || m_item.IsSegmented()) {
        if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        return;
    }
    Ask(text, MB_OK | MB_ICONWARNING, 180);
    PostToWindow(MSG_PAUSE_REQUEST, kPauseNow);
}

// ---- the transfer starts and ends ----

void CWFInternet::TransferStarted() {
    SetStatus("", false);
    m_connectCountdown = -1;
    m_requestFirstByte = m_startOffset;
    m_item.SetCount(CountField::RolledBack, 0);
    if (m_announcedTotal > 0 && !m_item.IsSegmented() && m_item.Size() != m_announcedTotal)
        m_item.SetSize(m_announcedTotal);
    // The retry count starts afresh only once the download gets further than before (NoteProgress):
    // a server that sends the same first bytes every time must not be retried for ever.
    if (m_item.Size() == 0 && m_expected > 0) m_item.SetSize(m_startOffset + m_expected);
    m_busyCount = 1;
    m_item.MarkChanged();
    // Once, as the first transfer starts: the round trips to the item's alternates, so the job
    // moves to a clearly faster one instead of staying on the one it drew until the recheck.
    if (!m_measureDone) {
        m_measureDone = true;
        if (ReadInt("FMLFindFastest", 1) != 0) StartMeasurement(m_measureMethod);
    }
    if (!IsQuiet() && ReadInt("AlwaysAuto", 0) != 0) SetProcessQuiet(true);
    if (m_startOffset > 0)
        m_item.SetCount(CountField::Resumes, std::max(m_item.Count(CountField::Resumes) + 1, 1));
    m_item.SetText(TextField::ResumeAnswer, LoadString(m_resumeSupported ? IDS_RESUME_YES : IDS_RESUME_NO));
    PostToWindow(MSG_RESUME_KNOWN, m_resumeSupported ? kResumeSupported : kResumeUnsupported);
    PostToWindow(MSG_JOB_STATE, kStateTransferStarted);
    PostToWindow(MSG_JOB_STATUS);
    // The data time-out now follows the resume answer; its settings are read at every tick.
    m_transferSeen = true;
    m_dataResumable = m_resumeSupported;
    CheckDiskFormat();
}

void CWFInternet::CheckDiskFormat() {
    if (m_startOffset != 0 || m_item.Size() <= kSmallestFileLimit || m_item.HasFlagWord("FMTWARN")) return;
    m_item.AddFlagWord("FMTWARN");
    const std::string fileSystem = FileSystemName(FolderOf(m_localPath));
    if (m_item.Size() <= LargestFileSize(fileSystem)) return;
    Ask(FillArgs(LoadString(IDS_DISK_FORMAT_LIMIT), {fileSystem}), MB_OK | MB_ICONWARNING);
}

// ---- progress and speed ----

double CWFInternet::PercentDone() {
    if (m_item.IsSegmented() && m_segment >= 0) {
        CSegmentMap& map = m_item.Segments();
        const int64_t size = m_item.Size();
        if (size <= 0) return 0;
        int done = map.SegmentCount() - map.UndoneCount();
        return 100.0 * done / std::max(map.SegmentCount(), 1);
    }
    if (m_expected <= 1000) return 0;
    return static_cast<double>(m_startOffset + m_received) * 100.0 /
           static_cast<double>(m_startOffset + m_expected);
}

void CWFInternet::SetSpeed(double kbPerSecond) {
    m_speed = kbPerSecond;
    if (kbPerSecond > 0.0001) m_avgSpeed = (kbPerSecond + 3 * m_avgSpeed) / 4;
}

std::string CWFInternet::SampleSpeed() {
    if (m_finishing) return LoadString(IDS_TIME_DONE);
    const uint64_t now = Clock().TickMs();
    uint64_t interval = now - m_lastSampleTick;
    if (interval == 0) interval = 1;
    const int64_t delta = m_received - m_lastSampleReceived;
    const double kbLeft = static_cast<double>(m_expected - m_received) / 1024.0;
    if (m_sampleFill == 0) m_sampleIndex = 0;
    m_samples[static_cast<size_t>(m_sampleIndex)] = static_cast<double>(delta) / 1024.0 / (interval / 1000.0);
    m_sampleIndex = (m_sampleIndex + 1) % 15;
    double sum = 0;
    int count = m_sampleFill > 14 ? 15 : ++m_sampleFill;
    for (int i = 0; i < count; ++i) sum += m_samples[static_cast<size_t>(i)];
    m_speed = sum / count;
    if (m_speed < 0) {
        m_samples.fill(0);
        m_sampleFill = 0;
        m_speed = 0;
    }
    if (m_avgSpeed < m_speed) m_avgSpeed = (m_speed + 3 * m_avgSpeed) / 4;
    std::string text = "?:??:??";
    if (m_speed > 0) {
        m_secondsLeft = static_cast<int64_t>(kbLeft / m_speed);
    } else {
        m_sampleFill = 0;
        m_secondsLeft = 0;
    }
    if (m_speed > 0 && delta > 0 && m_expected > 0) {
        char buf[64];
        int64_t s = std::max<int64_t>(m_secondsLeft, 0);
        std::snprintf(buf, sizeof buf, LoadString(IDS_TIME_LEFT).c_str(), static_cast<int>(s / 3600),
                      static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
        text = buf;
        if (Random().Below(10) == 0) m_item.SetText(TextField::Estimate, text);
    }
    m_lastSampleReceived = m_received;
    m_lastSampleTick = now;
    return text;
}

}  // namespace wf
