// RPE: the stand-in of the damage-cleanup engine library that the scan service holds loaded
// while it runs. There is no damage cleanup here (the scan engine cannot repair files), so the
// library has nothing to export.
namespace {
[[maybe_unused]] constexpr int kNoCleanupEngine = 0;
}
