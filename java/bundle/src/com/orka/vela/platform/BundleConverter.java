package com.orka.vela.platform;

import java.util.Hashtable;
import org.apache.felix.service.command.Converter;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.ServiceRegistration;

/**
 * Turns a bundle id (or a symbolic name) typed at the console into the bundle that the framework
 * commands "stop", "update" and "headers" take. The command shell brings no such conversion of
 * its own; its usual one lives in the interactive shell bundle, which a server task has no use for.
 */
final class BundleConverter implements Converter {
    private final BundleContext context;

    private BundleConverter(BundleContext context) {
        this.context = context;
    }

    /** Registers the converter; the command shell picks it up from the service registry. */
    static ServiceRegistration<?> register(BundleContext context) {
        Hashtable<String, Object> properties = new Hashtable<>();
        properties.put(Converter.CONVERTER_CLASSES, Bundle.class.getName());
        return context.registerService(Converter.class.getName(), new BundleConverter(context), properties);
    }

    @Override
    public Object convert(Class<?> desiredType, Object in) {
        if (desiredType != Bundle.class || in == null) {
            return null;
        }
        String text = in.toString().strip();
        if (text.matches("\\d{1,18}")) {
            return context.getBundle(Long.parseLong(text));
        }
        for (Bundle b : context.getBundles()) {
            if (text.equals(b.getSymbolicName())) {
                return b;
            }
        }
        return null;
    }

    @Override
    public CharSequence format(Object target, int level, Converter escape) {
        return null;
    }
}
