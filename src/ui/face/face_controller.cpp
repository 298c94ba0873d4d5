#include "ui/face/face_controller.h"

#include "platform/fs.h"
#include "ui/face/face_bridge.h"
#include "ui/face/face_script.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr int kMaxRefusalLines = 20;

std::string Bool01(bool b) {
    return b ? "1" : "0";
}

// Page and error texts go into the log on one line.
std::string OneLine(std::string_view text) {
    std::string out;
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    if (out.size() > 300) out = out.substr(0, 300) + "...";
    return out;
}

}  // namespace

CFaceController::CFaceController(IFaceView& view, IFaceHost& host, FaceConfig config)
    : m_view(view), m_host(host), m_config(std::move(config)) {
    m_view.SetFaceListener(this);
    m_view.AllowContextMenu(m_config.debug);
}

CFaceController::~CFaceController() {
    m_life.reset();
    m_view.SetFaceListener(nullptr);
}

bool CFaceController::Create() {
    m_view.SetSpeedLimitValue(m_host.SpeedLimit());
    const FaceFacts facts = m_host.CurrentFacts();
    if (auto page = ChooseFacePage(FaceMoment::Created, m_config.pages, m_config.freshStart, facts.fileName))
        ShowPage(*page);
    m_refreshHalfMinutes = m_config.refreshMinutes >= 1 ? 2 * m_config.refreshMinutes : 0;
    PushInformation();
    return m_refreshHalfMinutes > 0;
}

void CFaceController::Moment(FaceMoment moment) {
    const FaceFacts facts = m_host.CurrentFacts();
    if (auto page = ChooseFacePage(moment, m_config.pages, m_config.freshStart, facts.fileName))
        ShowPage(*page);
    if (moment == FaceMoment::UserResumed || moment == FaceMoment::FileDone) PushInformation();
}

void CFaceController::ShowPage(const std::string& pageText) {
    const FaceFacts facts = m_host.CurrentFacts();
    FaceTemplateValues values;
    values.bgColor = m_view.BackgroundColour();
    values.itemIndex = facts.itemIndex;
    values.totalFiles = facts.totalFiles;
    values.fileName = facts.fileName;
    values.fileSize = facts.fileSize;
    values.finished = facts.finished;
    values.uniqueId = m_config.uniqueId;
    const std::string filled = FillFaceTemplate(pageText, values);
    if (Trim(filled).empty()) return;
    m_page = filled;
    NavigateRemembered();
}

void CFaceController::NavigateRemembered() {
    const FaceSource source = ClassifyFacePage(m_page);
    std::string url;
    switch (source.kind) {
        case FaceSource::Kind::None:
            return;
        case FaceSource::Kind::Resource: {
            std::optional<std::string> bytes;
            if (m_config.resource) bytes = m_config.resource(source.resource);
            // A missing resource leaves the page file as it was.
            if (bytes && !m_config.facePagePath.empty()) WriteFileAtomic(m_config.facePagePath, *bytes);
            if (m_config.facePagePath.empty()) return;
            url = ClassifyFacePage(m_config.facePagePath).url;
            break;
        }
        case FaceSource::Kind::LocalFile:
        case FaceSource::Kind::Url:
            url = source.url;
            break;
    }
    m_origin = UrlOrigin(url);
    m_navUrl = url;
    m_refusalsLogged = 0;
    m_pageLoaded = false;
    m_onLoadCalled = false;
    m_failed = false;
    m_view.SetFaceOrigin(m_origin);
    m_view.Navigate(url);
    PushInformation();
}

void CFaceController::OnRefreshTick() {
    if (m_refreshHalfMinutes <= 0) return;
    if (++m_halfMinutes <= m_refreshHalfMinutes) return;
    if (!m_paintedSinceRefresh) {
        // Hidden behind other windows: refresh on the first tick after it is drawn again.
        m_halfMinutes = m_refreshHalfMinutes + 1;
        return;
    }
    m_halfMinutes = 0;
    m_paintedSinceRefresh = false;
    if (!m_page.empty()) NavigateRemembered();
}

void CFaceController::OnSecond() {
    if (m_secondsSinceComplete < 0 || m_secondsSinceComplete >= 30) return;
    ++m_secondsSinceComplete;
    if (m_secondsSinceComplete % 5 == 0) PushInformation();
}

// ---- calls into the page ----

void CFaceController::Call(const std::string& function, std::vector<std::string> args,
                           std::function<void(bool truthy, const std::string& text)> then) {
    // Only a loaded page is called: an earlier call would reach the document being replaced.
    if (!m_pageLoaded || m_failed) return;
    std::weak_ptr<char> life = m_life;
    m_view.RunScript(FaceCallScript(function, args),
                     [life, then = std::move(then)](bool ok, const std::string& value) {
                         if (life.expired() || !then || !ok) return;
                         const FaceCallResult r = ParseFaceCallResult(value);
                         if (r.called) then(r.truthy, r.text);
                     });
}

void CFaceController::PushInformation() {
    if (!m_pageLoaded || m_failed) return;
    const FaceFacts f = m_host.CurrentFacts();
    Call("wftSetFileName", {f.fileName, f.description});
    Call("wftSetFilePath", {f.filePath});
    Call("wftSetURL", {f.url, f.description});
    Call("wftSetRunWhenDone", {Bool01(f.runWhenDone)});
    Call("wftSetButton", {ReplaceAll(f.buttonText, "&", "")});
    Call("wftSetCustom", {f.custom});
    Call("wftSetXofY",
         {std::to_string(f.itemIndex + 1), std::to_string(f.totalFiles < 1 ? 1 : f.totalFiles)});
    Call("wftSetXofYText", {f.xOfYText});
    int w = 0, h = 0;
    m_view.ScreenSize(w, h);
    Call("wftSetScreenSize", {std::to_string(w), std::to_string(h)});
    const Figures& fig = m_figures;
    if (fig.progress) {
        Call("wftSetProgress", {fig.progressText});
        Call("wftSetProgressBytes", {std::to_string(fig.current), std::to_string(fig.total)});
    }
    if (fig.percent >= 0) {
        Call("wftSetPercent", {std::to_string(fig.percent)});
        Call("wftSetFilePercent", {std::to_string(fig.percent)});
    }
    if (fig.totalPercent >= 0) Call("wftSetTotalPercent", {std::to_string(fig.totalPercent)});
    if (fig.time) Call("wftSetTime", {fig.timeText});
    if (fig.rate) {
        Call("wftSetKps", {fig.kps});
        if (fig.remainSeconds) Call("wftSetRemainSec", {std::to_string(*fig.remainSeconds)});
        Call("wftSetElapsedSec", {std::to_string(fig.elapsedSeconds)});
    }
    if (!m_onLoadCalled) {
        Call("wftOnLoad", {}, [this](bool truthy, const std::string&) {
            if (truthy) m_onLoadCalled = true;
        });
    }
}

void CFaceController::FileChanged() {
    const FaceFacts f = m_host.CurrentFacts();
    Call("wftSetFileName", {f.fileName, f.description});
    Call("wftSetFilePath", {f.filePath});
}

void CFaceController::UrlChanged() {
    const FaceFacts f = m_host.CurrentFacts();
    Call("wftSetURL", {f.url, f.description});
    Call("wftSetXofY",
         {std::to_string(f.itemIndex + 1), std::to_string(f.totalFiles < 1 ? 1 : f.totalFiles)});
    Call("wftSetXofYText", {f.xOfYText});
}

void CFaceController::StateZero() {
    const FaceFacts f = m_host.CurrentFacts();
    Call("wftSetFileName", {f.fileName, f.description});
    Call("wftSetFilePath", {f.filePath});
    Call("wftSetURL", {f.url, f.description});
}

void CFaceController::RunWhenDoneChanged() {
    Call("wftSetRunWhenDone", {Bool01(m_host.CurrentFacts().runWhenDone)});
}

void CFaceController::ButtonChanged() {
    Call("wftSetButton", {ReplaceAll(m_host.CurrentFacts().buttonText, "&", "")});
}

void CFaceController::Progress(const std::string& text, int64_t current, int64_t total, bool textChanged) {
    m_figures.progress = true;
    m_figures.progressText = text;
    m_figures.current = current;
    m_figures.total = total;
    if (textChanged) Call("wftSetProgress", {text});
    Call("wftSetProgressBytes", {std::to_string(current), std::to_string(total)});
}

void CFaceController::Percent(int filePercent) {
    m_figures.percent = filePercent;
    Call("wftSetPercent", {std::to_string(filePercent)});
    Call("wftSetFilePercent", {std::to_string(filePercent)});
}

void CFaceController::TotalPercent(int totalPercent) {
    m_figures.totalPercent = totalPercent;
    Call("wftSetTotalPercent", {std::to_string(totalPercent)});
}

void CFaceController::TimeLine(const std::string& text, bool textChanged, const std::string& kps,
                               std::optional<int64_t> remainSeconds, int64_t elapsedSeconds) {
    if (textChanged) TimeText(text);
    m_figures.rate = true;
    m_figures.kps = kps;
    m_figures.remainSeconds = remainSeconds;
    m_figures.elapsedSeconds = elapsedSeconds;
    Call("wftSetKps", {kps});
    if (remainSeconds) Call("wftSetRemainSec", {std::to_string(*remainSeconds)});
    Call("wftSetElapsedSec", {std::to_string(elapsedSeconds)});
}

void CFaceController::TimeText(const std::string& text) {
    m_figures.time = true;
    m_figures.timeText = text;
    Call("wftSetTime", {text});
}

void CFaceController::Title(const std::string& title) {
    Call("wftSetTitle", {title});
}

void CFaceController::MakeTitle(const std::vector<std::string>& args) {
    // Without arguments in the fallback sense: a title maker that is missing writes nowhere.
    if (!m_pageLoaded || m_failed) return;
    std::weak_ptr<char> life = m_life;
    m_view.RunScript(
        "(function(f,a){try{var fn=window[f];if(typeof fn!=='function')return '';var r=fn.apply(window,a);"
        "return (r===undefined||r===null)?'':String(r);}catch(e){return '';}})(" +
            JsonString("wftMakeTitle") + ",[" +
            [&] {
                std::string list;
                for (size_t i = 0; i < args.size(); ++i) list += (i ? "," : "") + JsonString(args[i]);
                return list;
            }() +
            "])",
        [this, life](bool ok, const std::string& value) {
            if (life.expired() || !ok) return;
            const std::string title = CapFaceTitle(value);
            if (!title.empty()) m_host.FaceTitle(title);
        });
}

void CFaceController::Resumes(bool canResume) {
    Call("wftSetResumes", {Bool01(canResume)});
}

// ---- what the view reports ----

void CFaceController::OnFaceLoaded(const std::string&) {
    m_failed = false;
    m_pageLoaded = true;
    // A new document has its own wftOnLoad to call.
    m_onLoadCalled = false;
    m_secondsSinceComplete = 0;
    PushInformation();
}

void CFaceController::OnFaceLoadFailed(const std::string& url, const std::string& why) {
    m_failed = true;
    m_pageLoaded = false;
    m_host.FaceNote("The face page did not load (" + OneLine(why) + "): " + OneLine(url));
    m_view.ShowNative();
}

void CFaceController::Refuse(const std::string& what) {
    // A page that tries again and again must not fill the log.
    if (m_refusalsLogged > kMaxRefusalLines) return;
    if (++m_refusalsLogged > kMaxRefusalLines) {
        m_host.FaceNote("Face: refused more; further refusals until the page is loaded again are not logged");
        return;
    }
    m_host.FaceNote("Face: refused " + OneLine(what));
}

std::string CFaceController::OnFaceCall(const std::string& name, const std::string& arg1,
                                        const std::string& arg2, bool topFrame, const std::string& pageUrl,
                                        bool gesture) {
    if (!BridgeAllowed({topFrame, pageUrl}, m_origin)) {
        Refuse(name + (name == "button" ? " " + arg1 : "") +
               (topFrame ? " from " + (pageUrl.empty() ? std::string("an unknown page") : pageUrl)
                         : " from a frame, a pop-up or another page (the face shows " + pageUrl + ")"));
        return "";
    }
    if (name == "link") {
        // A click on a link to elsewhere (or to a new window) in the face's top frame: the page
        // stays, and the user's browser opens the address, once for each click.
        if (!gesture) {
            Refuse("link " + arg1 + " without a click");
        } else if (JudgeFaceNavigation(arg1, "") == FaceNavigation::OpenBrowser) {
            OpenClickedLink(arg1);
        } else {
            Refuse("link " + arg1);
        }
        return "";
    }
    if (name == "button") {
        const std::optional<int> command = ButtonCommand(arg1);
        if (!command) return "";
        if (LinkNeedsGesture(arg1, *command, m_host.CurrentFacts().finished) && !gesture) {
            Refuse(arg1 + " without a click");
            return "";
        }
        m_host.FaceCommand(*command);
        return "";
    }
    switch (ExternalNameOf(name)) {
        case ExternalName::IsWayfetchTote:
            return "true";
        case ExternalName::SetWindowSize: {
            const int w = ParseCount(arg1);
            const int h = ParseCount(arg2);
            m_host.StoreFaceSize(w, h);
            int workW = 0, workH = 0;
            m_view.WorkArea(workW, workH);
            if (auto size = FaceSizeToApply(w, h, {workW, workH}))
                m_view.ResizeFace(size->width, size->height);
            return "true";
        }
        case ExternalName::SetSpeedLimit: {
            if (!arg1.empty()) {
                const int64_t limit = ParseCount64(arg1);
                m_host.SetSpeedLimit(limit > 0 ? limit : 0);
                m_view.SetSpeedLimitValue(m_host.SpeedLimit());
            }
            return std::to_string(m_host.SpeedLimit());
        }
        case ExternalName::Unknown:
            break;
    }
    Refuse("unknown call " + name);
    return "";
}

bool CFaceController::OnFaceNavigation(const std::string& url, FaceNavStart start) {
    const FaceNavigation judged = JudgeFaceNavigation(url, m_origin);
    switch (start) {
        case FaceNavStart::Window:
            if (judged == FaceNavigation::Load) return true;
            // The face's own page sent us elsewhere: no face then, and nothing opens by itself.
            OnFaceLoadFailed(m_navUrl, "sent on to " + url);
            return false;
        case FaceNavStart::Click:
            if (judged == FaceNavigation::Load) return true;
            // A link of the face that a server sent elsewhere: the one click opens it once.
            if (judged == FaceNavigation::OpenBrowser) {
                OpenClickedLink(url);
                return false;
            }
            break;
        case FaceNavStart::Other:
            // A frame, a script or a refresh would otherwise move the face (or the browser) as
            // often as it liked; only the user's clicks do.
            Refuse("navigation to " + url + " that no click in the face started");
            return false;
    }
    Refuse("navigation to " + url);
    return false;
}

void CFaceController::OpenClickedLink(const std::string& url) {
    m_host.FaceNote("Face: " + OneLine(url) + " is not the face's own page; opened in the browser");
    m_host.OpenInBrowser(url);
}

void CFaceController::OnFaceRefused(const std::string& what) {
    Refuse(what);
}

void CFaceController::OnFacePainted() {
    m_paintedSinceRefresh = true;
}

}  // namespace wf
