package com.orka.vela.launcher;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.ServiceLoader;
import java.util.Set;
import java.util.stream.Collectors;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.BundleException;
import org.osgi.framework.Constants;
import org.osgi.framework.FrameworkEvent;
import org.osgi.framework.FrameworkListener;
import org.osgi.framework.Version;
import org.osgi.framework.launch.Framework;
import org.osgi.framework.launch.FrameworkFactory;
import org.osgi.framework.startlevel.BundleStartLevel;
import org.osgi.framework.startlevel.FrameworkStartLevel;

/**
 * Starts and stops the one OSGi framework of the process through the standard launch API, with
 * whatever framework the class path offers (the launcher archive's manifest brings Equinox).
 */
public final class OSGILauncher {
    /** How long {@link #stopOSGIFramework} waits for the framework to stop. */
    public static final long STOP_WAIT_MILLIS = 10_000;

    /** The start level of the profile's deferred bundles; the framework begins one below it. */
    static final int DEFERRED_LEVEL = 2;

    private static Framework framework;
    /** The locations of the bundles the last launch installed from the profile. */
    private static Set<String> profileLocations = Set.of();

    private OSGILauncher() {
    }

    /**
     * Starts the framework for the profile, installs the profile's bundles in their order and starts
     * them, and returns the framework. A bundle that is missing or fails to install or start is
     * logged and passed over. When a framework is already running it is returned as it is.
     *
     * @throws Exception when the framework itself cannot be created or started
     */
    public static synchronized Object launchOSGIFramework(OSGiProfile profile) throws Exception {
        if (framework != null) {
            OSGiProfile.log("The OSGi framework is already running");
            return framework;
        }
        FrameworkFactory factory = ServiceLoader.load(FrameworkFactory.class, OSGILauncher.class.getClassLoader())
                .findFirst()
                .orElseThrow(() -> new IllegalStateException("No OSGi framework on the class path"));
        StorageStamp stamp = StorageStamp.of(profile, factory.getClass());
        boolean clean = !stamp.matchesStorage();
        if (clean) {
            StorageStamp.clean(profile);
        }
        Framework fw = factory.newFramework(configuration(profile, clean));
        try {
            fw.init();
            List<Bundle> installed = install(fw.getBundleContext(), profile.getBundles());
            List<Bundle> deferred = install(fw.getBundleContext(), profile.getDeferredBundles());
            for (Bundle bundle : deferred) {
                bundle.adapt(BundleStartLevel.class).setStartLevel(DEFERRED_LEVEL);
            }
            List<Bundle> own = new ArrayList<>(installed);
            own.addAll(deferred);
            holdBackOthers(fw.getBundleContext(), own);
            fw.start();
            int started = 0;
            for (Bundle bundle : installed) {
                if (start(bundle)) {
                    started++;
                }
            }
            // above the framework's level: marked for starting, started when the level rises
            deferred.forEach(OSGILauncher::start);
            framework = fw;
            profileLocations = own.stream().map(Bundle::getLocation).collect(Collectors.toUnmodifiableSet());
            if (clean) {
                stamp.write();
            }
            OSGiProfile.log("OSGi framework started for profile " + profile.getProfileName() + ": " + started + " of "
                    + profile.getBundles().size() + " bundle(s) active" + (clean ? "" : ", storage kept"));
            if (!deferred.isEmpty()) {
                startDeferred(fw, deferred);
            }
            return fw;
        } catch (Exception | LinkageError e) {
            OSGiProfile.log("The OSGi framework could not be started: " + e);
            stopQuietly(fw);
            throw e;
        }
    }

    /**
     * Loads a class through the bundle with the given symbolic name (the highest version when
     * several are installed), from the profile's own bundles only when the framework is the one
     * this class launched: a bundle of the deploy folder may not stand in for the task manager.
     *
     * @throws ClassNotFoundException when no such bundle is installed or it has no such class
     */
    public static Class<?> loadClassFromBundle(Object framework, String symbolicName, String className)
            throws ClassNotFoundException {
        if (!(framework instanceof Framework fw)) {
            throw new IllegalArgumentException("Not an OSGi framework: " + framework);
        }
        BundleContext context = fw.getBundleContext();
        Bundle best = null;
        Set<String> own = fw == OSGILauncher.framework ? profileLocations : null;
        for (Bundle bundle : context == null ? new Bundle[0] : context.getBundles()) {
            if (symbolicName.equals(bundle.getSymbolicName()) && (own == null || own.contains(bundle.getLocation()))
                    && (best == null || bundle.getVersion().compareTo(best.getVersion()) > 0)) {
                best = bundle;
            }
        }
        if (best == null) {
            throw new ClassNotFoundException(className + ": no bundle " + symbolicName + " is installed");
        }
        if (best.getState() != Bundle.ACTIVE) {
            OSGiProfile.log("Bundle " + symbolicName + " is not active; its services may be missing");
        }
        return best.loadClass(className);
    }

    /**
     * Raises the framework's start level, which the framework carries out on its own thread: the
     * deferred bundles start while the container already reads its queue. One log line says how
     * many became active, and one more for each that could not start.
     */
    private static void startDeferred(Framework fw, List<Bundle> deferred) {
        BundleContext context = fw.getBundleContext();
        FrameworkListener errors = event -> {
            if (event.getType() == FrameworkEvent.ERROR && deferred.contains(event.getBundle())) {
                Throwable t = event.getThrowable();
                OSGiProfile.log("Bundle " + event.getBundle().getSymbolicName() + " " + versionOf(event.getBundle())
                        + " could not be started: " + (t == null ? "" : t.getMessage()));
            }
        };
        context.addFrameworkListener(errors);
        fw.adapt(FrameworkStartLevel.class).setStartLevel(DEFERRED_LEVEL, event -> {
            long active = deferred.stream().filter(b -> b.getState() == Bundle.ACTIVE).count();
            OSGiProfile.log("Deferred bundles: " + active + " of " + deferred.size() + " active");
            try {
                context.removeFrameworkListener(errors);
            } catch (IllegalStateException e) {
                // the framework stopped meanwhile
            }
        });
    }

    /** Stops the framework and waits up to {@link #STOP_WAIT_MILLIS} for it; never throws. */
    public static synchronized void stopOSGIFramework() {
        Framework fw = framework;
        framework = null;
        if (fw == null) {
            return;
        }
        try {
            fw.stop();
            FrameworkEvent event = fw.waitForStop(STOP_WAIT_MILLIS);
            if (event.getType() == FrameworkEvent.WAIT_TIMEDOUT) {
                OSGiProfile.log("The OSGi framework did not stop within " + STOP_WAIT_MILLIS / 1000 + " s");
            } else {
                OSGiProfile.log("OSGi framework stopped");
            }
        } catch (BundleException | RuntimeException e) {
            OSGiProfile.log("The OSGi framework could not be stopped: " + e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            OSGiProfile.log("Interrupted while waiting for the OSGi framework to stop");
        }
    }

    /**
     * The framework properties: the profile's own, then the storage and the host's directories.
     * The storage is cleaned only when {@code clean}: a storage kept from the last start spares
     * installing and resolving every bundle again.
     */
    static Map<String, String> configuration(OSGiProfile profile, boolean clean) {
        Map<String, String> config = new HashMap<>(profile.getFrameworkProperties());
        config.put(Constants.FRAMEWORK_STORAGE, profile.getStorageDir().toString());
        config.put(Constants.FRAMEWORK_BEGINNING_STARTLEVEL, Integer.toString(DEFERRED_LEVEL - 1));
        if (clean) {
            config.put(Constants.FRAMEWORK_STORAGE_CLEAN, Constants.FRAMEWORK_STORAGE_CLEAN_ONFIRSTINIT);
        }
        config.put("vela.program.dir", profile.getProgramDir().toString());
        config.put("vela.data.dir", profile.getDataDir().toString());
        config.put("vela.profile.name", profile.getProfileName());
        config.put("vela.profile.file", profile.getProfileFile().toString());
        config.put("vela.queue.name", profile.getMQName());
        config.put("vela.profile.description", String.join("\n", profile.describe()));
        return config;
    }

    /**
     * Bundles a kept storage holds beside the profile's (those of the deploy folder) are never
     * started by the framework's start: the deploy folder starts them after the launch, each on a
     * thread of its own and bounded, so none can hold up or end the start. One that took the name
     * of a profile's bundle (a release that allowed that) is uninstalled.
     */
    private static void holdBackOthers(BundleContext context, List<Bundle> own) {
        Set<String> names = new HashSet<>();
        own.forEach(b -> names.add(b.getSymbolicName()));
        for (Bundle bundle : context.getBundles()) {
            if (bundle.getBundleId() == 0 || own.contains(bundle)) {
                continue;
            }
            try {
                if (names.contains(bundle.getSymbolicName())) {
                    OSGiProfile.log("Bundle " + bundle.getSymbolicName() + " " + versionOf(bundle) + " ("
                            + bundle.getLocation() + ") takes the name of a profile's bundle; uninstalled");
                    bundle.uninstall();
                } else {
                    // not transient: clears the setting that would have the framework start it
                    bundle.stop();
                }
            } catch (BundleException | RuntimeException e) {
                // named by id and location only (a URI, with no control characters): its own texts
                // are a deployed bundle's to choose, and this log does not escape them
                OSGiProfile.log("Bundle [" + bundle.getBundleId() + "] (" + bundle.getLocation()
                        + ") could not be held back: " + e.getClass().getName());
            }
        }
    }

    private static List<Bundle> install(BundleContext context, List<Path> paths) {
        List<Bundle> installed = new ArrayList<>();
        for (Path path : paths) {
            if (!Files.isRegularFile(path)) {
                OSGiProfile.log("Bundle " + path + " does not exist; passed over");
                continue;
            }
            try {
                installed.add(context.installBundle(path.toUri().toString()));
            } catch (BundleException | RuntimeException e) {
                OSGiProfile.log("Bundle " + path + " could not be installed: " + e.getMessage());
            }
        }
        return installed;
    }

    private static boolean start(Bundle bundle) {
        if (bundle.getHeaders().get(Constants.FRAGMENT_HOST) != null) {
            return false;
        }
        try {
            bundle.start();
            return true;
        } catch (BundleException | RuntimeException e) {
            OSGiProfile.log("Bundle " + bundle.getSymbolicName() + " " + versionOf(bundle) + " could not be started: "
                    + e.getMessage());
            return false;
        }
    }

    private static Version versionOf(Bundle bundle) {
        return bundle.getVersion();
    }

    private static void stopQuietly(Framework fw) {
        try {
            fw.stop();
            fw.waitForStop(STOP_WAIT_MILLIS);
        } catch (BundleException | RuntimeException e) {
            // the launch has failed already; this is only clean-up
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
