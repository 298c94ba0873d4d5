#include "layers/layer_rule.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace wf::test {

namespace fs = std::filesystem;

namespace {

struct Layer {
    std::string name;
    int rank = 0;
    std::vector<std::string> folders;
};

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(by, start)) != std::string::npos; start = at + 1)
        parts.push_back(Trim(s.substr(start, at - start)));
    parts.push_back(Trim(s.substr(start)));
    return parts;
}

std::vector<Layer> ReadOrder(const LayerOrder& order) {
    std::vector<Layer> layers;
    for (size_t rank = 0; rank < order.size(); ++rank) {
        for (const std::string& sibling : Split(order[rank], '|')) {
            Layer layer{sibling, static_cast<int>(rank), Split(sibling, '+')};
            for (const std::string& folder : layer.folders)
                if (folder.empty()) throw std::invalid_argument("layer order line \"" + order[rank] + "\"");
            layers.push_back(std::move(layer));
        }
    }
    return layers;
}

// The layer of a path relative to the root; nullptr when none holds it.
const Layer* LayerOf(const std::vector<Layer>& layers, const std::string& path) {
    const Layer* best = nullptr;
    size_t bestLength = 0;
    for (const Layer& layer : layers) {
        for (const std::string& folder : layer.folders) {
            const bool holds = path == folder || path.rfind(folder + "/", 0) == 0;
            if (holds && folder.size() > bestLength) {
                best = &layer;
                bestLength = folder.size();
            }
        }
    }
    return best;
}

bool IsSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

// The included file relative to the root, or "" when it is not one of the root's files.
std::string Resolve(const fs::path& root, const fs::path& includer, const std::string& name, bool quoted) {
    std::vector<fs::path> places;
    if (quoted) places.push_back(includer.parent_path() / name);
    places.push_back(root / name);
    for (const fs::path& place : places) {
        std::error_code ec;
        if (!fs::is_regular_file(place, ec)) continue;
        const fs::path relative = fs::relative(place, root, ec).lexically_normal();
        const std::string text = relative.generic_string();
        if (ec || text.empty() || text.rfind("..", 0) == 0) continue;
        return text;
    }
    return "";
}

}  // namespace

LayerReport CheckLayers(const std::string& rootText, const LayerOrder& order) {
    const std::vector<Layer> layers = ReadOrder(order);
    const fs::path root = fs::weakly_canonical(rootText);
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    LayerReport report;
    for (const fs::path& file : files) {
        ++report.files;
        const std::string name = fs::relative(file, root).generic_string();
        const Layer* from = LayerOf(layers, name);
        if (!from) {
            report.violations.push_back(
                {name, 0, "", name + ": in no layer (give its folder a place in the order)"});
            continue;
        }
        std::ifstream in(file);
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch m;
            if (!std::regex_search(text, m, include)) continue;
            const std::string header = Resolve(root, file, m[2].str(), m[1].str() == "\"");
            if (header.empty()) continue;  // not ours: the system's or the library's
            ++report.includes;
            const Layer* to = LayerOf(layers, header);
            std::string why;
            if (!to)
                why = "which is in no layer";
            else if (to->rank > from->rank)
                why = "(" + to->name + ", above " + from->name + ")";
            else if (to->rank == from->rank && to != from)
                why = "(" + to->name + ", a sibling of " + from->name + ")";
            if (why.empty()) continue;
            report.violations.push_back(
                {name, number, header,
                 name + ":" + std::to_string(number) + ": includes " + header + " " + why});
        }
    }
    return report;
}

}  // namespace wf::test
