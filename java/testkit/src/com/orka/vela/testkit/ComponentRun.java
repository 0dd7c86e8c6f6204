package com.orka.vela.testkit;

import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Collection;
import java.util.Collections;
import java.util.Hashtable;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;

/**
 * One component instance's life as the component runtime leads it: its references bound (fields
 * set, bind methods called), then its activate method with the arguments its signature asks for
 * (the component properties as a map or as component property types, a component or bundle
 * context); at the end its deactivate method and its unbinds. A mandatory reference without a
 * service or a required configuration that is missing means the runtime would not activate it,
 * and the kit says so instead.
 */
final class ComponentRun {
    /** Why a component is deactivated when its bundle stops (the runtime's BUNDLE_STOPPED). */
    static final int BUNDLE_STOPPED = 6;

    private final ComponentModel model;
    private final Object instance;
    private final Map<String, Object> properties;
    private final Map<Class<?>, List<Object>> services;
    private final Function<String, String> frameworkProperties;

    ComponentRun(ComponentModel model, Object instance, Map<String, Object> properties,
            Map<Class<?>, List<Object>> services, Function<String, String> frameworkProperties) {
        this.model = model;
        this.instance = instance;
        this.properties = Collections.unmodifiableMap(new LinkedHashMap<>(properties));
        this.services = services;
        this.frameworkProperties = frameworkProperties;
    }

    /**
     * The properties the runtime gives: component.name and component.id, the description's own,
     * then the configuration's (with its service.pid) where there is one and the policy takes it.
     */
    static Map<String, Object> properties(ComponentModel model, long id, Map<String, ?> configuration,
            String origin) {
        if ("require".equals(model.configurationPolicy()) && configuration == null) {
            throw new AssertionError("component " + model.name() + " would not be activated: its configuration policy"
                    + " is require and the test gives it no configuration; give one with .component(Map.of(...))");
        }
        Map<String, Object> p = new LinkedHashMap<>(model.properties());
        p.put("component.name", model.name());
        p.put("component.id", id);
        if (configuration != null && !"ignore".equals(model.configurationPolicy())) {
            p.putAll(configuration);
            p.put("service.pid", model.configurationPids().get(0));
            // what the task manager marks the profile's configurations with
            p.putIfAbsent("vela.profile.origin", origin);
        }
        return p;
    }

    void activate() {
        for (ComponentModel.Reference r : model.references()) {
            bind(r);
        }
        call(model.activate() != null ? model.activate() : "activate", model.activate() != null, 0);
    }

    ComponentModel model() {
        return model;
    }

    /** The same instance with new properties, handed to its modified method (which the description names). */
    ComponentRun modified(Map<String, Object> newProperties) {
        ComponentRun next = new ComponentRun(model, instance, newProperties, services, frameworkProperties);
        next.call(model.modified(), true, 0);
        return next;
    }

    long id() {
        return (Long) properties.get("component.id");
    }

    void deactivate() {
        call(model.deactivate() != null ? model.deactivate() : "deactivate", model.deactivate() != null,
                BUNDLE_STOPPED);
        for (ComponentModel.Reference r : model.references()) {
            if (r.unbind() != null) {
                List<Object> found = servicesFor(r);
                for (Object s : found) {
                    invokeNamed(r.unbind(), new Object[] {s}, true);
                }
            }
        }
    }

    private List<Object> servicesFor(ComponentModel.Reference r) {
        List<Object> found = new ArrayList<>();
        for (Map.Entry<Class<?>, List<Object>> e : services.entrySet()) {
            if (e.getKey().getName().equals(r.interfaceName())) {
                found.addAll(e.getValue());
            }
        }
        return found;
    }

    private void bind(ComponentModel.Reference r) {
        List<Object> found = servicesFor(r);
        if (found.isEmpty() && r.mandatory()) {
            String simple = r.interfaceName().substring(r.interfaceName().lastIndexOf('.') + 1);
            throw new AssertionError("component " + model.name() + " would not be activated: its mandatory reference "
                    + r.name() + " (" + r.interfaceName() + ") has no service; give the kit one with .service("
                    + simple + ".class, ...)");
        }
        if (r.field() != null) {
            setField(r, found);
        }
        if (r.bind() != null) {
            for (Object s : r.multiple() ? found : found.stream().limit(1).toList()) {
                invokeNamed(r.bind(), new Object[] {s}, true);
            }
        }
    }

    private void setField(ComponentModel.Reference r, List<Object> found) {
        for (Class<?> c = instance.getClass(); c != null; c = c.getSuperclass()) {
            try {
                Field f = c.getDeclaredField(r.field());
                f.setAccessible(true);
                if (Collection.class.isAssignableFrom(f.getType())) {
                    f.set(instance, new ArrayList<>(found));
                } else {
                    f.set(instance, found.isEmpty() ? null : found.get(0));
                }
                return;
            } catch (NoSuchFieldException e) {
                // in a superclass, maybe
            } catch (IllegalAccessException | RuntimeException e) {
                throw new AssertionError("reference " + r.name() + " of component " + model.name()
                        + " could not be set into field " + r.field() + ": " + e, e);
            }
        }
        throw new AssertionError("component " + model.name() + " has no field " + r.field() + " for reference " + r.name());
    }

    /** Calls a lifecycle method by the description's name; {@code named}: the description names it, so it must exist. */
    private void call(String method, boolean named, int reason) {
        for (Class<?> c = instance.getClass(); c != null; c = c.getSuperclass()) {
            for (Method m : c.getDeclaredMethods()) {
                if (!m.getName().equals(method) || Modifier.isStatic(m.getModifiers())) {
                    continue;
                }
                Object[] args = arguments(m, reason);
                if (args == null) {
                    continue;
                }
                invoke(m, args);
                return;
            }
        }
        if (named) {
            throw new AssertionError("component " + model.name() + ": its description names the method " + method
                    + ", and " + instance.getClass().getName() + " has none the runtime could call (parameters: none,"
                    + " Map, component property types, ComponentContext, BundleContext, int for deactivate)");
        }
    }

    private void invokeNamed(String method, Object[] args, boolean required) {
        for (Class<?> c = instance.getClass(); c != null; c = c.getSuperclass()) {
            for (Method m : c.getDeclaredMethods()) {
                Class<?>[] types = m.getParameterTypes();
                if (m.getName().equals(method) && types.length == args.length && types[0].isInstance(args[0])) {
                    invoke(m, args);
                    return;
                }
            }
        }
        if (required) {
            throw new AssertionError("component " + model.name() + ": no method " + method + " takes "
                    + args[0].getClass().getName());
        }
    }

    private void invoke(Method m, Object[] args) {
        try {
            m.setAccessible(true);
            m.invoke(instance, args);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            throw new AssertionError("component " + model.name() + ": its " + m.getName()
                    + " method threw (the runtime would not activate it): " + cause, cause);
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new AssertionError("component " + model.name() + ": " + m.getName() + " could not be called: " + e, e);
        }
    }

    /** The arguments for a lifecycle method, or null when the runtime would not take its signature. */
    private Object[] arguments(Method m, int reason) {
        Class<?>[] types = m.getParameterTypes();
        Object[] args = new Object[types.length];
        for (int i = 0; i < types.length; i++) {
            Class<?> t = types[i];
            if (t == Map.class) {
                args[i] = properties;
            } else if (t.isAnnotation()) {
                args[i] = PropertyTypes.of(t, properties);
            } else if ((t == int.class || t == Integer.class) && reason != 0) {
                args[i] = reason;
            } else if (t.getName().equals("org.osgi.service.component.ComponentContext")) {
                args[i] = componentContext(t);
            } else if (t.getName().equals("org.osgi.framework.BundleContext")) {
                args[i] = bundleContext(t);
            } else {
                return null;
            }
        }
        return args;
    }

    /** A bundle context that answers framework properties; the kit has no framework for the rest. */
    private Object bundleContext(Class<?> type) {
        return Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type}, (proxy, method, args) -> {
            if (method.getName().equals("getProperty") && args != null && args.length == 1) {
                return frameworkProperties.apply(String.valueOf(args[0]));
            }
            return objectMethod(proxy, method, args, "BundleContext");
        });
    }

    private Object componentContext(Class<?> type) {
        return Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type}, (proxy, method, args) -> {
            switch (method.getName()) {
                case "getProperties":
                    return new Hashtable<>(properties);
                case "getBundleContext":
                    return bundleContext(method.getReturnType());
                case "locateService":
                    for (ComponentModel.Reference r : model.references()) {
                        if (args != null && r.name().equals(args[0])) {
                            List<Object> found = servicesFor(r);
                            return found.isEmpty() ? null : found.get(0);
                        }
                    }
                    return null;
                case "locateServices":
                    for (ComponentModel.Reference r : model.references()) {
                        if (args != null && r.name().equals(args[0])) {
                            List<Object> found = servicesFor(r);
                            Object array = Array.newInstance(Object.class, found.size());
                            for (int i = 0; i < found.size(); i++) {
                                Array.set(array, i, found.get(i));
                            }
                            return array;
                        }
                    }
                    return null;
                default:
                    return objectMethod(proxy, method, args, "ComponentContext");
            }
        });
    }

    private static Object objectMethod(Object proxy, Method method, Object[] args, String what) {
        switch (method.getName()) {
            case "toString":
                return "the test kit's " + what;
            case "hashCode":
                return System.identityHashCode(proxy);
            case "equals":
                return args != null && proxy == args[0];
            default:
                throw new UnsupportedOperationException("the test kit's " + what + " has no framework behind it: "
                        + method.getName());
        }
    }
}
