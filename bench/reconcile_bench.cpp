// How long the plan builder takes for rounds with 10,000 moves (and 100,000 for one kind).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tirva/sync/reconcile/plan_builder.hpp"

namespace tirva::sync::reconcile {
namespace {

constexpr int kItems = 10'000;

std::string numbered(std::string text, int number) {
    text += std::to_string(number);
    return text;
}

TreeNode file_node(ItemId id, std::string name, std::optional<ItemId> parent) {
    return TreeNode{std::move(id), std::move(name), std::move(parent), NodeContent{"h", 1},
                    NodeKind::File};
}

TreeNode folder_node(ItemId id, std::string name, std::optional<ItemId> parent) {
    return TreeNode{std::move(id), std::move(name), std::move(parent), std::nullopt,
                    NodeKind::Folder};
}

struct Round {
    std::vector<Resolution> resolutions;
    ItemTree local;
    ItemTree remote;
};

void run(benchmark::State& state, const Round& round) {
    std::size_t ops = 0;
    for (auto _ : state) {
        auto plan = build_plan(round.resolutions, round.local, round.remote);
        if (!plan) state.SkipWithError(plan.error().message().c_str());
        ops = plan ? plan->ops.size() : 0;
        benchmark::DoNotOptimize(plan);
    }
    state.counters["ops"] = static_cast<double>(ops);
}

// The server renamed the top folder and every one of the 10,000 files under it, and changed
// their content: 10,001 local moves and 10,000 downloads below the renamed folder.
void RenamedTopFolderWith10000Items(benchmark::State& state) {
    Round round;
    round.local.insert(folder_node("top", "Projects", std::nullopt));
    round.remote.insert(folder_node("top", "Projects 2026", std::nullopt));
    round.resolutions.push_back(ApplyRemoteMove{"top", "Projects 2026", ParentUnchanged{}});
    for (int i = 0; i < kItems; ++i) {
        const ItemId id = numbered("item-", i);
        round.local.insert(file_node(id, numbered("file ", i) + ".txt", "top"));
        round.remote.insert(file_node(id, numbered("renamed ", i) + ".txt", "top"));
        round.resolutions.push_back(ApplyRemoteContent{id, "h2", 2});
        round.resolutions.push_back(
            ApplyRemoteMove{id, numbered("renamed ", i) + ".txt", ParentUnchanged{}});
    }
    run(state, round);
}
BENCHMARK(RenamedTopFolderWith10000Items)->Unit(benchmark::kMillisecond);

// N files (10,000 and 100,000) in 100 folders, each renamed on its own, half locally and half on
// the server; the time per item should not grow with N.
void SingleRenames(benchmark::State& state) {
    const auto items = static_cast<int>(state.range(0));
    Round round;
    // A file's parent link shares its folder's id, as in the trees a round builds.
    std::vector<ItemId> folders;
    for (int f = 0; f < 100; ++f) {
        const ItemId folder = numbered("folder-", f);
        folders.push_back(folder);
        round.local.insert(folder_node(folder, folder.str(), std::nullopt));
        round.remote.insert(folder_node(folder, folder.str(), std::nullopt));
    }
    for (int i = 0; i < items; ++i) {
        const ItemId id = numbered("item-", i);
        const ItemId& folder = folders[static_cast<std::size_t>(i % 100)];
        const std::string old_name = numbered("a", i);
        const std::string new_name = numbered("b", i);
        if (i % 2 == 0) {
            round.local.insert(file_node(id, old_name, folder));
            round.remote.insert(file_node(id, new_name, folder));
            round.resolutions.push_back(ApplyRemoteMove{id, new_name, ParentUnchanged{}});
        } else {
            round.local.insert(file_node(id, new_name, folder));
            round.remote.insert(file_node(id, old_name, folder));
            round.resolutions.push_back(ApplyLocalMove{id, new_name, ParentUnchanged{}});
        }
    }
    run(state, round);
    // The time per item, to compare the two sizes directly.
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(items),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SingleRenames)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 10,000 files of one folder each take the next one's name on the server: one cycle that
// needs a temporary name and then unwinds as a chain.
void TenThousandRenamesInOneCycle(benchmark::State& state) {
    Round round;
    const auto name = [](int i) { return numbered("n", i % kItems); };
    for (int i = 0; i < kItems; ++i) {
        const ItemId id = numbered("item-", i);
        round.local.insert(file_node(id, name(i), std::nullopt));
        round.remote.insert(file_node(id, name(i + 1), std::nullopt));
        round.resolutions.push_back(ApplyRemoteMove{id, name(i + 1), ParentUnchanged{}});
    }
    run(state, round);
}
BENCHMARK(TenThousandRenamesInOneCycle)->Unit(benchmark::kMillisecond);

// 5,000 folders each holding one subfolder; on the server every subfolder leaves for the root
// and its former parent moves into it. Each parent must wait until its subfolder has left.
void FiveThousandFoldersSwappedWithTheirSubfolder(benchmark::State& state) {
    Round round;
    for (int i = 0; i < kItems / 2; ++i) {
        const ItemId outer = numbered("outer-", i);
        const ItemId inner = numbered("inner-", i);
        round.local.insert(folder_node(outer, outer.str(), std::nullopt));
        round.local.insert(folder_node(inner, inner.str(), outer));
        round.remote.insert(folder_node(inner, inner.str(), std::nullopt));
        round.remote.insert(folder_node(outer, outer.str(), inner));
        round.resolutions.push_back(ApplyRemoteMove{inner, std::nullopt, MovedToRoot{}});
        round.resolutions.push_back(ApplyRemoteMove{outer, std::nullopt, MovedUnder{inner}});
    }
    run(state, round);
}
BENCHMARK(FiveThousandFoldersSwappedWithTheirSubfolder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tirva::sync::reconcile
