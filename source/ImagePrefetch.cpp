/*
 * Works in two phases: the constructor starts a thread per image to decode, and join() waits and
 * publishes the results from the calling thread. A worker writes its job's image without a lock,
 * so that image must not be read until the thread is joined.
 */
#include "ImagePrefetch.h"

#include <algorithm>

namespace
{
juce::int64 cacheKey (const void* data) noexcept
{
    return (juce::int64) (juce::pointer_sized_int) data; // the key ImageCache::getFromMemory uses
}
} // namespace

ImagePrefetch::ImagePrefetch (const std::vector<Resource>& resources)
{
    for (const auto& resource : resources)
    {
        if (resource.first == nullptr || resource.second <= 0)
            continue;
        if (std::any_of (jobs.begin(), jobs.end(), [&] (const auto& job) { return job->resource.first == resource.first; }))
            continue;

        auto job = std::make_unique<Job>();
        job->resource = resource;
        job->image = juce::ImageCache::getFromHashCode (cacheKey (resource.first));
        if (job->image.isNull())
        {
            // The job lives on the heap, so this pointer stays valid when the unique_ptr moves and
            // the vector grows.
            auto* j = job.get();
            j->thread = std::thread ([j]
            {
                j->image = juce::ImageFileFormat::loadFrom (j->resource.first, (size_t) j->resource.second);
            });
        }
        jobs.push_back (std::move (job));
    }
}

ImagePrefetch::~ImagePrefetch()
{
    // Destroying a joinable std::thread ends the program, so threads not yet joined are waited for
    // here.
    for (auto& job : jobs)
        if (job->thread.joinable())
            job->thread.join();
}

void ImagePrefetch::join()
{
    for (auto& job : jobs)
    {
        if (! job->thread.joinable())
            continue;
        job->thread.join();
        // Skips failed decodes, and images that other code cached under this key while the worker
        // ran.
        if (job->image.isValid() && juce::ImageCache::getFromHashCode (cacheKey (job->resource.first)).isNull())
            juce::ImageCache::addImageToCache (job->image, cacheKey (job->resource.first));
    }
}
