/*
 * Cuts the presenting thread's time into segments with a single walk over its events in time
 * order. Each event ends the segment begun by the one before, and the label comes from the state
 * those earlier events left: the stack of open calls, whose bottom entry names the phase, and the
 * flags for main, X and EGL. Only then is the event applied to that state, so labelling must stay
 * ahead of the stack changes. Rows gathers the sums by label, FileNames carries file categories
 * from one call to the next, and the remaining threads are summed separately afterwards.
 */
#include "phase_breakdown.h"

#include <algorithm>
#include <map>

namespace {

bool ends(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sums per label, in the order labels first appear.
class Rows {
public:
    void add(const std::string& label, long long wall, long long processor) {
        auto found = index.find(label);
        if (found == index.end()) {
            found = index.emplace(label, rows.size()).first;
            rows.push_back(PhaseRow{label, 0, 0});
        }
        rows[found->second].wallNanoseconds += wall;
        rows[found->second].processorNanoseconds += processor;
    }
    std::vector<PhaseRow> rows;

private:
    // Positions in rows rather than pointers, since the vector may move its elements as it grows.
    std::map<std::string, std::size_t> index;
};

struct Open {
    std::string kind;  // the event kind without its '<'
    // Nested calls copy the label of the outermost one, so the time stays in one row however deep
    // the calls go.
    std::string label;
    std::string category = {};  // of a file call
};

std::string base(const std::string& kind) {
    return kind.substr(0, kind.size() - 1);
}

bool isBegin(const std::string& kind) {
    return !kind.empty() && kind.back() == '<';
}

bool isEnd(const std::string& kind) {
    return !kind.empty() && kind.back() == '>';
}

// Closes the innermost open call of the kind ending.
void close(std::vector<Open>& stack, const std::string& kind) {
    // The search runs from the top of the stack. Calls opened above the match are dropped with it:
    // closing "upload" on egl, upload, file leaves egl. An end without a matching begin changes
    // nothing.
    const auto found =
        std::find_if(stack.rbegin(), stack.rend(), [&](const Open& open) { return open.kind == kind; });
    if (found != stack.rend()) stack.erase(std::next(found).base(), stack.end());
}

// File calls: "file" (on a path, "open>" ends one that opened a descriptor)
// and "fdfile" (on a descriptor opened before).
std::string fileKind(const std::string& kind) {
    // A call that opens a descriptor begins as "file<" but ends as "open>", so stripping the last
    // character would give a kind that is never on the stack.
    if (kind == "open>") return "file";
    return base(kind);
}

// Order matters here: a descriptor has the category of the call that opened it, and a path without
// a category of its own takes that of the latest call outside the system files.
class FileNames {
public:
    std::string category(const PhaseEvent& event) {
        std::string found;
        if (base(event.kind) == "fdfile") {
            const auto known = byDescriptor.find(event.value);
            found = known != byDescriptor.end() ? known->second : "system files";
        } else {
            found = fileCategory(event.detail);
            if (found.empty()) found = lastOnDevice.empty() ? "device files" : lastOnDevice;
        }
        if (found != "system files") lastOnDevice = found;
        return found;
    }
    void opened(const PhaseEvent& event, const std::string& category) {
        // A negative value is a failed open. A reused descriptor number takes the category of its
        // newest open.
        if (event.value >= 0) byDescriptor[event.value] = category;
    }

private:
    std::map<long, std::string> byDescriptor;
    std::string lastOnDevice;
};

// Sums one thread's outermost decodes and waits over the whole log; a wait inside a decode counts
// as decoding. The decode counter is shared by the caller across threads, so the numbers run on,
// while all waits fall into one row.
void otherThread(const std::vector<PhaseEvent>& events, int thread, int& decodes, Rows& rows) {
    std::vector<Open> stack;
    long long beganWall = 0, beganProcessor = 0;
    for (const PhaseEvent& event : events) {
        if (event.thread != thread) continue;
        const std::string kind = isBegin(event.kind) || isEnd(event.kind) ? base(event.kind) : event.kind;
        if (kind != "decode" && kind != "wait") continue;
        if (isBegin(event.kind)) {
            if (stack.empty()) {
                beganWall = event.wall;
                beganProcessor = event.processor;
                stack.push_back(Open{kind, kind == "decode"
                                               ? "other threads: decode #" + std::to_string(++decodes)
                                               : "other threads: waiting"});
            } else {
                stack.push_back(Open{kind, stack.front().label});
            }
        } else {
            // Read before the close, which may empty the stack. An end with nothing open gets an
            // empty label and adds no row.
            const std::string label = stack.empty() ? std::string() : stack.front().label;
            close(stack, kind);
            if (stack.empty() && !label.empty()) {
                rows.add(label, event.wall - beganWall, event.processor - beganProcessor);
            }
        }
    }
}

}  // namespace

// The first match wins, so an .exe under a GeoShift folder is a support copy, not part of the
// catalogue. Logged paths have their blanks turned into underscores, and the names tested here
// must be spelt that way. An empty result leaves the choice to FileNames.
std::string fileCategory(const std::string& path) {
    if (ends(path, "config.txt")) return "stored choice";
    if (has(path, "GeoShift")) return "support copies";
    if (ends(path, ".exe")) return "catalogue";
    if (has(path, ".lnk") || has(path, "Desktop")) return "shortcuts";
    if (has(path, "Mounted_Volume")) return "";
    return "system files";
}

std::vector<PhaseRow> breakDown(const std::vector<PhaseEvent>& unordered, long long execAt) {
    std::vector<PhaseEvent> events = unordered;
    // Stable, so that a begin and its end with the same time stay in the order they were logged.
    std::stable_sort(events.begin(), events.end(),
                     [](const PhaseEvent& a, const PhaseEvent& b) { return a.wall < b.wall; });
    const auto swap =
        std::find_if(events.begin(), events.end(), [](const PhaseEvent& e) { return e.kind == "swap<"; });
    if (swap == events.end()) return {};
    const int presenting = swap->thread;

    Rows rows;
    std::vector<Open> stack;
    FileNames files;
    bool sawMain = false, xStarted = false, eglStarted = false;
    std::string lastFile;
    int decodes = 0, uploads = 0;
    Rows loaded;
    int loading = 0;
    PhaseEvent loadingSince;
    // Processor time starts from zero, so the first segment takes all that the thread had used by
    // its first event.
    long long wall = execAt, processor = 0;
    for (const PhaseEvent& event : events) {
        if (event.thread != presenting) continue;
        const bool file =
            event.kind.rfind("file", 0) == 0 || event.kind.rfind("fdfile", 0) == 0 || event.kind == "open>";
        std::string category;
        if (file && isBegin(event.kind)) category = files.category(event);

        std::string label;
        // With exec at 0, main at 5, "xopen<" at 9 and "xopen>" at 12, this gives 5 to loading, 4
        // to the start before X and 3 to the X connection.
        if (!stack.empty()) {
            label = stack.front().label;
        } else if (!sawMain) {
            label = "exec, dynamic loading, library constructors";
        } else if (!xStarted) {
            label = "program start before X";
        } else if (!eglStarted) {
            label = "window: monitor, creation, properties";
        } else if (file && isBegin(event.kind) && category == lastFile && category != "system files") {
            label = "file: " + category;
        } else if (event.kind == "swap<") {
            label = "to the first paint: scene, message loop, drawing";
        } else {
            label = "own code between the steps";
        }
        rows.add(label, event.wall - wall, event.processor - processor);
        wall = event.wall;
        processor = event.processor;

        // Libraries loaded at run time, counted beside the segments (inside
        // another phase, EGL's start above all), not as one of them.
        if (event.kind == "dlopen<" && ++loading == 1) loadingSince = event;
        // The depth count measures only the outermost of nested loads. The label is cut at its
        // colon, so "EGL start: display, ..." becomes "EGL start".
        if (event.kind == "dlopen>" && loading > 0 && --loading == 0) {
            const std::string within = stack.empty() ? std::string("own code") : stack.front().label;
            loaded.add(
                "  of it: libraries loaded at run time (dlopen) within " + within.substr(0, within.find(':')),
                event.wall - loadingSince.wall, event.processor - loadingSince.processor);
        }
        // These events split a segment but must not reach the stack, where they would open a phase
        // of their own.
        if (event.kind.rfind("dlopen", 0) == 0) continue;
        if (event.kind == "main") sawMain = true;
        // Leaves after the swap's own segment has been added, so the rows add up to the total
        // given below.
        if (event.kind == "swap>") break;
        if (file) {
            if (isBegin(event.kind)) {
                stack.push_back(Open{fileKind(event.kind),
                                     stack.empty() ? "file: " + category : stack.front().label, category});
                if (stack.size() == 1) lastFile = category;
            } else {
                // Must come before the close, which removes the entry holding the category.
                if (event.kind == "open>" && !stack.empty()) files.opened(event, stack.back().category);
                close(stack, fileKind(event.kind));
            }
            continue;
        }
        if (!isBegin(event.kind) && !isEnd(event.kind)) continue;
        const std::string kind = base(event.kind);
        if (isEnd(event.kind)) {
            close(stack, kind);
            continue;
        }
        // Calls inside another phase take its label and no number: a draw within the swap counts
        // as the swap.
        if (!stack.empty()) {
            stack.push_back(Open{kind, stack.front().label});
            continue;
        }
        // Another phase came between, so the gap before the next file call no longer counts as
        // file work.
        lastFile.clear();
        if (kind == "xopen") {
            xStarted = true;
            stack.push_back(Open{kind, "X connection"});
        } else if (kind == "egl") {
            eglStarted = true;
            stack.push_back(Open{kind, "EGL start: display, driver, configuration, surface, context"});
        } else if (kind == "decode") {
            stack.push_back(Open{kind, "presenting thread: decode #" + std::to_string(++decodes)});
        } else if (kind == "upload") {
            stack.push_back(Open{kind, "upload #" + std::to_string(++uploads) + " (" + event.detail + ")"});
        } else if (kind == "wait") {
            stack.push_back(Open{kind, "presenting thread: waiting for another thread"});
        } else if (kind == "draw") {
            stack.push_back(Open{kind, "drawing: GL draw calls (the first compiles llvmpipe's shaders)"});
        } else if (kind == "swap") {
            stack.push_back(Open{kind, "first swap"});
        } else {
            stack.push_back(Open{kind, kind});
        }
    }
    std::vector<PhaseRow> result = rows.rows;
    // The segments meet end to end, so this is their sum. The library rows after it repeat time
    // already counted in them.
    result.push_back(
        PhaseRow{"presenting thread: exec to the end of the first swap", wall - execAt, processor});
    result.insert(result.end(), loaded.rows.begin(), loaded.rows.end());

    Rows others;
    // In order of each thread's first event, which fixes the order in which their decodes are
    // numbered.
    std::vector<int> threads;
    for (const PhaseEvent& event : events) {
        if (event.thread != presenting &&
            std::find(threads.begin(), threads.end(), event.thread) == threads.end())
            threads.push_back(event.thread);
    }
    int otherDecodes = 0;
    for (const int thread : threads) otherThread(events, thread, otherDecodes, others);
    result.insert(result.end(), others.rows.begin(), others.rows.end());
    return result;
}
