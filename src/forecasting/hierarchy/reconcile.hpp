#pragma once
// Reconciliation of base forecasts over a forecast hierarchy: every method
// yields one bottom-level vector per horizon step, which the summing rows
// turn into coherent forecasts for every node.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "forecasting/error.hpp"
#include "forecasting/hierarchy/hierarchy.hpp"

namespace venlora::forecasting::hierarchy {

struct BottomUp {};
struct TopDown {};
struct MiddleOut {
  std::uint64_t level = 0;
};
struct Ols {};
struct Wls {
  std::vector<double> variances;  // one per node
};
struct MinTrace {
  std::vector<std::vector<double>> residuals;  // one row per node, one column per observation
  double shrinkage = 0.5;
};

using ReconciliationMethod = std::variant<BottomUp, TopDown, MiddleOut, Ols, Wls, MinTrace>;

// Rows in node order, one column per horizon step.
using ForecastMatrix = std::vector<std::vector<double>>;

// Products at least this large may run on the selected accelerator.
inline constexpr std::uint64_t kReconciliationDenseWork = 16384;

struct HierarchyReconciler {
  ForecastHierarchy hierarchy;
  accelerator::BackendSelection backend;
  ReconciliationMethod method;

  // Settles the backend for the dense operation (absent: automatic choice)
  // before any forecast is looked at.
  static CoreResult<HierarchyReconciler> create(ForecastHierarchy hierarchy, ReconciliationMethod method,
                                                std::optional<std::string> backend);
};

CoreResult<ForecastMatrix> reconcile_hierarchy(const HierarchyReconciler& reconciler, const ForecastMatrix& base);

// The reconciled rows with the backend asked for and the one used, as the
// module function reports them (reconcile_json.hpp).
struct ReconciliationReport {
  std::string backend_requested;
  std::string backend_selected;
  ForecastMatrix value;
};

CoreResult<ReconciliationReport> reconcile_hierarchy_report(const HierarchyReconciler& reconciler,
                                                            const ForecastMatrix& base);

// Gauss–Jordan elimination with partial pivoting of the k × k matrix a (rows
// stored one after another) against `columns` right-hand sides at once (r
// holds k rows of `columns` values); r ends as the solution. The pivots depend
// on a alone, so each column of r comes out exactly as a solve of that column
// alone on a fresh copy of a would give it.
CoreResult<void> solve_reconciliation_normal_equations(std::vector<double>& a, std::size_t k, std::vector<double>& r,
                                                       std::size_t columns);

}  // namespace venlora::forecasting::hierarchy
