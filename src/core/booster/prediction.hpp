#pragma once
// Prediction of the regressor over a dataset, with the final summation of
// large ensembles offloaded to the selected accelerator.
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/fit.hpp"
#include "core/data/matrix.hpp"
#include "core/error.hpp"

namespace venlora::core {

// On the backend the model was trained with, if it records one; else the CPU.
CoreResult<std::vector<double>> predict_model(const Model& model, const Dataset& dataset);

// Offloads when the selection is not "cpu", the model has trees and
// (trees + 1) x rows reaches kAcceleratorMinimumBatch; the accelerator then
// sums in single precision. Accelerator failures are errors, never retried on
// the CPU.
CoreResult<std::vector<double>> predict_model_with_backend(const Model& model, const Dataset& dataset,
                                                           const accelerator::BackendSelection& selection);

// Resolves `name` for the dense operation first.
CoreResult<std::vector<double>> predict_model_on_backend(const Model& model, const Dataset& dataset,
                                                         std::string_view name);

}  // namespace venlora::core
